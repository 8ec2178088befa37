#pragma once
// The alert policy at work: the driver tells it about strikes inside and
// about the feed, and a clock task of its own hands the rounds that fall
// due with no strike to trigger them (a held closer strike, the all-clear)
// (a held closer strike, a summary of strikes held back, the all-clear) to
// the alert sender, and closes the storm when its quiet time is over and a
// frame has come since.
// It runs whatever the options: without --cooldown and --all-clear its
// policy alerts every strike and only keeps the storm's record.
//
// Every step but the clock task's own takes the time from its caller, as
// the policy does, so that what is handed over when can be tried on a
// sequence of steps without waiting.

#include "alert_policy.hpp"
#include "alert_rounds.hpp"
#include "run_loop.hpp"

#include <functional>
#include <optional>

namespace stormlark {

class StormWatch {
 public:
  using Clock = AlertPolicy::Clock;

  // `hand_over` takes each round that falls due: the alert sender's queue.
  StormWatch(AlertPolicySettings settings, std::function<void(AlertRound)> hand_over,
             RunLoop::executor_type executor);

  void feed_up(Clock::time_point now);
  void feed_down(Clock::time_point now);

  // What to do with a strike inside, at `now`. Rounds that were due before
  // it are handed over first.
  StrikeDecision on_strike(Clock::time_point now, const StrikeSpot& spot);

  // Whether the storm's end waits for the next frame; only then does the
  // feed's reader call on_frame.
  bool wants_frame() const { return policy_.storm().waiting_for_frame(); }
  // A frame came at `now`: the storm may end, and its rounds are handed over.
  void on_frame(Clock::time_point now);

  // The strike that was just held for a later break-through; it replaces
  // any held before.
  void hold_closer(StrikeRound round);

  // Hands over the rounds due by `now`: the clock task's step.
  void hand_over_due(Clock::time_point now);

  // The clock: sleeps until the policy's next due time, forever, woken
  // early by every step that may move it.
  LoopAwaitable<void> run();

  const StormSpan& storm() const { return policy_.storm(); }
  std::optional<PolicyMemory> memory(Clock::time_point now) const { return policy_.memory(now); }
  // The centre has moved far from the storm: see AlertPolicy::leave_storm.
  void leave_storm() {
    policy_.leave_storm();
    held_closer_.reset();
    wake_.cancel();
  }
  // Takes up a storm an earlier run left (before the feed is first up).
  void resume(const PolicyMemory& memory) {
    policy_.resume(memory);
    wake_.cancel();
  }

 private:
  AlertPolicy policy_;
  std::function<void(AlertRound)> hand_over_;
  std::optional<StrikeRound> held_closer_;
  // Cancelled to make run() look at the due time again.
  LoopTimer wake_;
};

}  // namespace stormlark
