#pragma once
// How long a storm lasts: it starts with a strike inside the area and ends
// once the area has been quiet, with the feed up, for the quiet time. Quiet
// while the feed was down proves nothing, so it counts only from the last
// (re)connection on. The alert policy (all-clear) and the home-automation
// state (storm nearby) both go by this one rule.

#include <chrono>
#include <optional>

namespace stormlark {

// Without --all-clear a storm still ends, silently, after this quiet time.
inline constexpr std::chrono::minutes QUIET_STORM_END{30};

// --all-clear (minutes) as a duration, when given.
std::optional<std::chrono::milliseconds> all_clear_time(std::optional<double> all_clear_minutes);

// The quiet time after which a storm is over: --all-clear, or QUIET_STORM_END.
std::chrono::milliseconds storm_quiet_time(std::optional<double> all_clear_minutes);

class StormSpan {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StormSpan(std::chrono::milliseconds quiet) : quiet_(quiet) {}

  // A strike inside: starts a storm or moves its end.
  void on_strike(Clock::time_point now);
  void on_feed_up(Clock::time_point now) { feed_up_since_ = now; }
  void on_feed_down() { feed_up_since_.reset(); }

  bool active() const { return active_; }
  // Whether the storm is still on at `now`, its end counted even before
  // close_if_over has taken it: every reader sees the storm end at the same
  // moment, whoever closes it.
  bool active_at(Clock::time_point now) const {
    const auto over = end();
    return active_ && !(over && now >= *over);
  }

  // When the storm ends if no strike comes first; none without a storm or
  // while the feed is down.
  std::optional<Clock::time_point> end() const;

  // Ends the storm if its end has come by `now`; true when it ended here.
  bool close_if_over(Clock::time_point now);

 private:
  std::chrono::milliseconds quiet_;
  bool active_ = false;
  Clock::time_point last_strike_{};
  std::optional<Clock::time_point> feed_up_since_;
};

}  // namespace stormlark
