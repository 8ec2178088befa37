#pragma once
// When strikes inside the area are pushed, under the opt-in alert policy
// (--cooldown, --all-clear): a pure state machine over a clock the caller
// passes in, so the rules can be tried on strike sequences without waiting.
//
// A storm starts with the first strike inside and ends once the area has
// been quiet, with the feed up, for the all-clear time (30 minutes when no
// all-clear is asked for), as a frame that came after that time shows. Its
// first strike is always pushed. With a cooldown, strikes after an alert
// round are held back until the cooldown has passed; then the next strike
// starts a round that also tells how many strikes came since the last alert
// and the nearest of them. A strike at most 0.8 times as far as the nearest
// one the storm's alerts have named breaks through the cooldown, at most
// once every 15 s; one that comes sooner waits for those 15 s and goes out
// then.
//
// No strike is left untold: a cooldown that ends with strikes held back
// gives a summary round (and starts again), and so does the end of the
// storm, before its all-clear; a held closer strike goes out then as the
// alert it was held for.

#include "storm_span.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace stormlark {

inline constexpr double BREAK_THROUGH_RATIO = 0.8;
inline constexpr std::chrono::seconds BREAK_THROUGH_SPACING{15};

struct AlertPolicySettings {
  std::optional<std::chrono::milliseconds> cooldown;
  std::optional<std::chrono::milliseconds> all_clear;

  // Whether any rule here is on; without them every strike is pushed.
  bool active() const { return cooldown.has_value() || all_clear.has_value(); }
};

// A strike inside the area, as the tallies keep it.
struct StrikeSpot {
  double distance_km = 0;
  double lat = 0;
  double lon = 0;
  std::int64_t time = 0;  // the feed's strike time, in nanoseconds
  std::chrono::steady_clock::time_point seen{};  // when it was handled
};

// The strikes inside since the last alert, the alerted one included.
struct StrikeTally {
  std::uint64_t strikes = 0;
  StrikeSpot nearest;  // of those counted; meaningless while none is
  StrikeSpot newest;

  void add(const StrikeSpot& spot);
  // `later` counts strikes that came after these.
  void merge(const StrikeTally& later);
};

struct StrikeDecision {
  enum class Kind {
    Alert,        // push a round now
    HeldBack,     // not pushed (counted for the next round's summary)
    HeldCloser,   // not pushed yet: goes out as a break-through when `wait` has passed
  };
  Kind kind = Kind::Alert;
  // Alert: whether it is the first of a storm.
  bool starts_storm = false;
  // Alert: the strikes this round stands for (itself included).
  StrikeTally tally;
  // HeldBack, HeldCloser: how long until this may be pushed.
  std::chrono::milliseconds wait{0};
};

struct PolicyEvent {
  enum class Kind {
    CloserStrikeDue,  // push the last HeldCloser strike now, standing for `tally`
    Summary,          // push a summary of `tally`: strikes that no round has told of
    AllClear,         // the storm is over: push the all-clear round
  };
  Kind kind;
  StrikeTally tally;
};

// What a running storm's policy leaves for a later run of the notifier.
// A strike held for a later break-through is not among it: it is counted
// in `untold`, and told of when the cooldown ends.
struct PolicyMemory {
  StormSpanMemory storm;
  std::chrono::steady_clock::time_point last_round{};
  std::optional<std::chrono::steady_clock::time_point> last_break_through;
  double nearest_alerted_km = 0;
  StrikeTally untold;  // the strikes since the last round
};

class AlertPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AlertPolicy(AlertPolicySettings settings);

  // The events due by `now`, oldest first. Call before each on_strike and
  // whenever next_due() comes.
  std::vector<PolicyEvent> advance(Clock::time_point now);

  // A strike inside the area, handled at `now` (its `seen` time).
  StrikeDecision on_strike(Clock::time_point now, StrikeSpot spot);

  // A frame from the feed (anywhere) came at `now`: the quiet time is
  // proven only up to the latest one. Needed only while the storm waits
  // for one (storm().waiting_for_frame()); a strike inside counts as one.
  void on_frame(Clock::time_point now) { storm_.on_frame(now); }

  // The feed is connected and subscribed / has gone away. Quiet time
  // counts towards the all-clear only while it is up.
  void on_feed_up(Clock::time_point now);
  void on_feed_down();

  // When advance() next has something to give; none while nothing is due.
  std::optional<Clock::time_point> next_due() const;

  // The running storm's rules as a later run takes them up; none without a
  // storm.
  std::optional<PolicyMemory> memory(Clock::time_point now) const;
  // Takes up the storm an earlier run left, with its cooldown and what its
  // alerts have named, so that its next strike is not a new storm.
  void resume(const PolicyMemory& memory);

  // The centre has moved far from the storm: it ends without an all-clear
  // (which would vouch for a place the user has left), and the next strike
  // inside starts a new one.
  void leave_storm();

  // The storm this policy follows: the one record of it, which the
  // home-automation state reads too.
  const StormSpan& storm() const { return storm_; }

 private:
  StrikeTally start_round(Clock::time_point now);
  bool cooldown_over(Clock::time_point now) const;

  AlertPolicySettings settings_;
  StormSpan storm_;
  // Of the storm in progress, if any.
  Clock::time_point last_round_{};
  std::optional<Clock::time_point> last_break_through_;
  double nearest_alerted_km_ = 0;
  StrikeTally since_last_round_;
  std::optional<double> held_closer_km_;
};

}  // namespace stormlark
