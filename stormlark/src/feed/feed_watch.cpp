/*
 * Weighs the recorded frame and message times against both bounds; an overdue frame is reported
 * ahead of silence.
 */
#include "feed_watch.hpp"

#include "duration_setting.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace stormlark {

std::variant<FeedWatch::Clock::time_point, std::string> FeedWatch::check(Clock::time_point now) const {
  if (frame_open_ && now - frame_began_ >= bounds_.frame)
    return fmt::format("a frame did not finish within {} s", seconds_text(bounds_.frame));
  if (bounds_.silence && now - last_message_ >= *bounds_.silence)
    return fmt::format("no frame for {} s", seconds_text(*bounds_.silence));

  // An open frame's deadline is still ahead here: begun at 1 s with a 30 s bound, it gives 31 s.
  Clock::time_point next = frame_open_ ? frame_began_ + bounds_.frame : now + bounds_.frame;
  if (bounds_.silence) next = std::min(next, last_message_ + *bounds_.silence);
  return next;
}

}  // namespace stormlark
