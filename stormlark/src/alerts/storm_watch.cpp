/*
 * Turns strikes, frames and feed changes into rounds for hand_over_, as policy_ decides. The feed
 * and strike steps pass on what is due, then cancel wake_ so that run() works out its deadline
 * again. At most one closer strike is held at a time; it goes out on its due event or is dropped
 * once a new alert makes it stale.
 */
#include "storm_watch.hpp"

#include <boost/asio/redirect_error.hpp>

namespace stormlark {

StormWatch::StormWatch(AlertPolicySettings settings, std::function<void(AlertRound)> hand_over,
                       RunLoop::executor_type executor)
    : policy_(settings),
      hand_over_(std::move(hand_over)),
      wake_(executor, LoopTimer::time_point::max()) {}

void StormWatch::hand_over_due(Clock::time_point now) {
  for (const PolicyEvent& event : policy_.advance(now)) {
    switch (event.kind) {
      case PolicyEvent::Kind::CloserStrikeDue:
        // With no strike held, the event passes without a round.
        if (held_closer_) {
          held_closer_->tally = event.tally;
          hand_over_(std::move(*held_closer_));
          held_closer_.reset();
        }
        break;
      case PolicyEvent::Kind::Summary:
        hand_over_(SummaryRound{event.tally});
        break;
      case PolicyEvent::Kind::AllClear:
        hand_over_(AllClearRound{});
        break;
    }
  }
}

void StormWatch::feed_up(Clock::time_point now) {
  hand_over_due(now);
  policy_.on_feed_up(now);
  wake_.cancel();
}

void StormWatch::feed_down(Clock::time_point now) {
  hand_over_due(now);
  policy_.on_feed_down();
  wake_.cancel();
}

void StormWatch::on_frame(Clock::time_point now) {
  // Comes first because this frame may be what lets the storm end, and the all-clear can then go
  // out in the same step.
  policy_.on_frame(now);
  hand_over_due(now);
  wake_.cancel();
}

StrikeDecision StormWatch::on_strike(Clock::time_point now, const StrikeSpot& spot) {
  // The strike's frame may be the one that ends the storm before it.
  policy_.on_frame(now);
  hand_over_due(now);
  const StrikeDecision decision = policy_.on_strike(now, spot);
  // A cooldown round makes any held strike stale.
  if (decision.kind == StrikeDecision::Kind::Alert) held_closer_.reset();
  wake_.cancel();
  return decision;
}

void StormWatch::hold_closer(StrikeRound round) { held_closer_ = std::move(round); }

LoopAwaitable<void> StormWatch::run() {
  for (;;) {
    hand_over_due(Clock::now());
    wake_.expires_at(policy_.next_due().value_or(LoopTimer::time_point::max()));
    boost::system::error_code cancelled;
    // A cancelled wait ends with an error code instead of an exception, so the loop simply goes
    // round again.
    co_await wake_.async_wait(boost::asio::redirect_error(use_loop_awaitable, cancelled));
  }
}

}  // namespace stormlark
