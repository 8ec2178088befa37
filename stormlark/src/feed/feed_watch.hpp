#pragma once
// The two bounds on a feed connection that stops delivering while it stays
// open: a frame that has begun must end within one bound, and a frame must
// come at all within another (pings do not count). The network's feed carries
// strikes from the whole world every second, so minutes without a frame mean
// a broken connection, not a quiet sky.
//
// Pure bookkeeping: the connection tells it when bytes start a frame and when
// frames end, and asks it, whenever its one timer fires, whether a bound has
// passed and when to look again. Nothing here runs per frame but a few
// assignments, and nothing re-arms a timer per frame.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace stormlark {

struct FeedWatchBounds {
  // A frame whose first bytes have arrived must be complete within this.
  std::chrono::milliseconds frame;
  // No complete message for this long ends the connection; none: wait for ever.
  std::optional<std::chrono::milliseconds> silence;
};

class FeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  FeedWatch(FeedWatchBounds bounds, Clock::time_point start) : bounds_(bounds), last_message_(start) {}

  // Bytes arrived. Only the first bytes after a frame boundary start the
  // frame's clock; callers check frame_open() first and read the clock only
  // when it is false.
  bool frame_open() const { return frame_open_; }
  void frame_began(Clock::time_point now) {
    frame_open_ = true;
    frame_began_ = now;
  }

  // A message is complete. `more_buffered`: bytes of the next frame have
  // already arrived (read ahead below the WebSocket layer), so it has begun.
  void message_ended(Clock::time_point now, bool more_buffered) {
    last_message_ = now;
    frame_open_ = more_buffered;
    if (more_buffered) frame_began_ = now;
  }

  // A ping, pong or close frame is complete. It ends no silence; it closes
  // the open frame only when it was that frame (not a control frame between
  // two fragments of a message) and nothing else waits behind it.
  void control_frame_ended(Clock::time_point now, bool message_unfinished, bool more_buffered) {
    if (message_unfinished) return;
    frame_open_ = more_buffered;
    if (more_buffered) frame_began_ = now;
  }

  // Either the failure's display text, once a bound has passed, or the
  // moment to look again: the earliest a bound could pass, and no later
  // than one frame bound from now, so that a frame that begins meanwhile is
  // seen in time.
  std::variant<Clock::time_point, std::string> check(Clock::time_point now) const;

 private:
  FeedWatchBounds bounds_;
  bool frame_open_ = false;
  Clock::time_point frame_began_{};
  Clock::time_point last_message_;
};

}  // namespace stormlark
