#pragma once
// How long a storm lasts: it starts with a strike inside the area and ends
// once the area has been quiet, with the feed up, for the quiet time. Quiet
// while the feed was down proves nothing, so it counts only from the last
// (re)connection on; and quiet is proven only up to the latest frame the
// feed delivered, so a connection that stays open but goes silent never
// completes it. The real feed sends frames every second, so waiting for
// the first one after the quiet time delays nothing. The alert policy
// (all-clear) and the home-automation state (storm nearby) both go by this
// one rule.

#include <chrono>
#include <optional>

namespace stormlark {

// What a running storm leaves for a later run of the notifier: when its
// last strike came, and how much of its quiet time the feed has proven.
struct StormSpanMemory {
  std::chrono::steady_clock::time_point last_strike{};
  std::chrono::milliseconds quiet_proven{0};
};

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

  // A strike inside: starts a storm or moves its end (it is a frame too).
  void on_strike(Clock::time_point now);
  void on_feed_up(Clock::time_point now) {
    feed_up_since_ = now;
    waiting_for_frame_ = false;
  }
  void on_feed_down() {
    feed_up_since_.reset();
    quiet_carried_ = {};
    waiting_for_frame_ = false;
  }
  // A frame came at `now`. Only the frames while waiting_for_frame() matter,
  // so the feed's reader asks that first and reads no clock otherwise.
  void on_frame(Clock::time_point now) { latest_frame_ = now; }

  bool active() const { return active_; }
  // Whether the storm is still on at `now`, its end counted even before
  // close_if_over has taken it: every reader sees the storm end at the same
  // moment, whoever closes it.
  bool active_at(Clock::time_point now) const { return active_ && !over_by(now); }

  // When the quiet time is over if no strike comes first; none without a
  // storm or while the feed is down. The storm ends at the first frame from
  // then on.
  std::optional<Clock::time_point> end() const;
  // When close_if_over should next be asked: end(), until it has come and
  // the storm waits for a frame.
  std::optional<Clock::time_point> due() const { return waiting_for_frame_ ? std::nullopt : end(); }
  // The quiet time is over and no frame since has proven it.
  bool waiting_for_frame() const { return waiting_for_frame_; }

  // Ends the storm if its end has come by `now` and a frame has come since;
  // true when it ended here.
  bool close_if_over(Clock::time_point now);
  // Whether close_if_over(now) would end it.
  bool over_by(Clock::time_point now) const;

  // The running storm as a later run takes it up (none without one): the
  // quiet proven counts up to `now`, and only while the feed is up.
  std::optional<StormSpanMemory> memory(Clock::time_point now) const;
  // Ends the storm without its quiet time: the user has left its place.
  void forget() {
    active_ = false;
    waiting_for_frame_ = false;
    quiet_carried_ = {};
  }
  // Takes up a storm that an earlier run left: it is on, and the quiet time
  // it had proven counts towards its end once the feed is up again (the
  // time in between proves nothing).
  void resume(const StormSpanMemory& memory);

 private:
  std::chrono::milliseconds quiet_;
  bool active_ = false;
  Clock::time_point last_strike_{};
  std::optional<Clock::time_point> feed_up_since_;
  std::optional<Clock::time_point> latest_frame_;
  bool waiting_for_frame_ = false;
  // Quiet an earlier run proved, counted until the next strike or the
  // feed's next loss.
  std::chrono::milliseconds quiet_carried_{0};
};

}  // namespace stormlark
