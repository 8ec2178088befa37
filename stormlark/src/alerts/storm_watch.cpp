#include "storm_watch.hpp"

#include <boost/asio/redirect_error.hpp>

namespace stormlark {

StormWatch::StormWatch(AlertPolicySettings settings, std::optional<double> all_clear_minutes, AlertSender& sender,
                       RunLoop::executor_type executor)
    : policy_(settings),
      all_clear_minutes_(all_clear_minutes),
      sender_(sender),
      wake_(executor, LoopTimer::time_point::max()) {}

void StormWatch::hand_over_due() {
  for (const PolicyEvent& event : policy_.advance(AlertPolicy::Clock::now())) {
    switch (event.kind) {
      case PolicyEvent::Kind::CloserStrikeDue:
        if (held_closer_) {
          held_closer_->tally = event.tally;
          sender_.enqueue(std::move(*held_closer_));
          held_closer_.reset();
        }
        break;
      case PolicyEvent::Kind::AllClear:
        sender_.enqueue(AllClearRound{all_clear_minutes_.value_or(0)});
        break;
    }
  }
}

void StormWatch::feed_up() {
  hand_over_due();
  policy_.on_feed_up(AlertPolicy::Clock::now());
  wake_.cancel();
}

void StormWatch::feed_down() {
  hand_over_due();
  policy_.on_feed_down();
  wake_.cancel();
}

StrikeDecision StormWatch::on_strike(double distance_km) {
  hand_over_due();
  const StrikeDecision decision = policy_.on_strike(AlertPolicy::Clock::now(), distance_km);
  // A cooldown round makes any held strike stale.
  if (decision.kind == StrikeDecision::Kind::Alert) held_closer_.reset();
  wake_.cancel();
  return decision;
}

void StormWatch::hold_closer(StrikeRound round) { held_closer_ = std::move(round); }

LoopAwaitable<void> StormWatch::run() {
  for (;;) {
    hand_over_due();
    wake_.expires_at(policy_.next_due().value_or(LoopTimer::time_point::max()));
    boost::system::error_code cancelled;
    co_await wake_.async_wait(boost::asio::redirect_error(use_loop_awaitable, cancelled));
  }
}

}  // namespace stormlark
