/*
 * Gives each record a clock reading that never runs back, holding it still for a lone record too
 * far ahead.
 */
#include "tool_clock.hpp"

#include "storm_tracker.hpp"

#include <algorithm>
#include <cmath>

namespace stormlark {

std::int64_t ToolClock::judge(std::int64_t time_ns, double delay_s) {
  // A delay that is not finite counts as 0, because converting NaN or infinity to an integer is
  // undefined.
  const double delay_ns = std::isfinite(delay_s) ? std::clamp(delay_s, 0.0, 3600.0) * 1e9 : 0.0;
  const std::int64_t arrival = time_ns + static_cast<std::int64_t>(delay_ns);
  const std::int64_t ahead_limit = std::chrono::nanoseconds(MAX_AHEAD).count();
  if (!clock_) clock_ = arrival;
  if (time_ns > *clock_ + ahead_limit) {
    if (!ahead_) {
      ahead_ = arrival;
      return *clock_;
    }
    clock_ = std::min(*ahead_, arrival);  // two in a row: the stream moved on
  }
  ahead_.reset();
  clock_ = std::max(*clock_, arrival);
  return *clock_;
}

}  // namespace stormlark
