#pragma once
// The alert policy at work: the driver tells it about strikes inside and
// about the feed, and a clock task of its own hands the rounds that fall
// due with no strike to trigger them (a held closer strike, the all-clear)
// to the alert sender, and closes the storm when its quiet time is over.
// It runs whatever the options: without --cooldown and --all-clear its
// policy alerts every strike and only keeps the storm's record.

#include "alert_policy.hpp"
#include "alert_rounds.hpp"
#include "run_loop.hpp"


#include <optional>

namespace stormlark {

class StormWatch {
 public:
  StormWatch(AlertPolicySettings settings, std::optional<double> all_clear_minutes, AlertSender& sender,
             RunLoop::executor_type executor);

  void feed_up();
  void feed_down();

  // What to do with a strike inside at `distance_km`, now. Rounds that were
  // due before it go to the sender first.
  StrikeDecision on_strike(double distance_km);

  // The strike that was just held for a later break-through; it replaces
  // any held before.
  void hold_closer(StrikeRound round);

  // The clock: sleeps until the policy's next due time, forever.
  LoopAwaitable<void> run();

  const StormSpan& storm() const { return policy_.storm(); }

 private:
  void hand_over_due();

  AlertPolicy policy_;
  std::optional<double> all_clear_minutes_;
  AlertSender& sender_;
  std::optional<StrikeRound> held_closer_;
  // Cancelled to make run() look at the due time again.
  LoopTimer wake_;
};

}  // namespace stormlark
