/*
 * Computes a storm's end on demand from the last strike, the last feed connection and any quiet
 * carried over from an earlier run. No timer runs here: the caller asks close_if_over when the end
 * is due, and if no frame has come at or after the end, the storm stays on and waits for one.
 */
#include "storm_span.hpp"

#include <algorithm>
#include <cmath>

namespace stormlark {

std::optional<std::chrono::milliseconds> all_clear_time(std::optional<double> all_clear_minutes) {
  if (!all_clear_minutes) return std::nullopt;
  return std::chrono::milliseconds(std::llround(*all_clear_minutes * 60'000));
}

std::chrono::milliseconds storm_quiet_time(std::optional<double> all_clear_minutes) {
  return all_clear_time(all_clear_minutes).value_or(std::chrono::milliseconds(QUIET_STORM_END));
}

void StormSpan::on_strike(Clock::time_point now) {
  active_ = true;
  last_strike_ = now;
  latest_frame_ = now;
  quiet_carried_ = {};
  waiting_for_frame_ = false;
}

std::optional<StormSpan::Clock::time_point> StormSpan::end() const {
  if (!active_ || !feed_up_since_) return std::nullopt;
  // With a quiet time of 30 min and 10 min carried over, the end comes 20 min after the later of
  // the strike and the connection.
  return std::max(last_strike_, *feed_up_since_) + (quiet_ - quiet_carried_);
}

std::optional<StormSpanMemory> StormSpan::memory(Clock::time_point now) const {
  if (!active_) return std::nullopt;
  std::chrono::milliseconds proven = quiet_carried_;
  if (feed_up_since_) {
    const auto since = std::max(last_strike_, *feed_up_since_);
    if (now > since) proven += std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
  }
  return StormSpanMemory{last_strike_, std::min(proven, quiet_)};
}

void StormSpan::resume(const StormSpanMemory& memory) {
  active_ = true;
  last_strike_ = memory.last_strike;
  latest_frame_.reset();
  feed_up_since_.reset();
  waiting_for_frame_ = false;
  // Without the upper bound, a value above the quiet time could put the end before the feed's
  // return.
  quiet_carried_ = std::clamp(memory.quiet_proven, std::chrono::milliseconds(0), quiet_);
}

bool StormSpan::over_by(Clock::time_point now) const {
  const auto over = end();
  return over && now >= *over && latest_frame_ && *latest_frame_ >= *over;
}

bool StormSpan::close_if_over(Clock::time_point now) {
  const auto over = end();
  if (!over || now < *over) return false;
  if (!over_by(now)) {
    waiting_for_frame_ = true;
    return false;
  }
  active_ = false;
  waiting_for_frame_ = false;
  return true;
}

}  // namespace stormlark
