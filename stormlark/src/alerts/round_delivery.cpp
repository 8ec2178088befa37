/*
 * Decides one round's next step and keeps its progress in RoundDelivery. The caller alternates the
 * two calls: next_delivery_step names a wait or a language to push, and after a push
 * on_push_answer either moves on to the next language or leaves the round in place to be paid for
 * again.
 */
#include "round_delivery.hpp"

#include <algorithm>
#include <cstdint>

namespace stormlark {

std::optional<std::chrono::seconds> requested_pause(const PushOutcome& outcome) {
  if (outcome.status != 429 && (outcome.accepted || !outcome.retry_after)) return std::nullopt;
  return std::min<std::chrono::seconds>(outcome.retry_after.value_or(std::chrono::seconds(0)), MAX_RETRY_AFTER);
}

DeliveryStep next_delivery_step(RoundDelivery& round, PushBudget* budget, PushBudget::Clock::time_point now) {
  if (round.next >= round.languages) return {DeliveryStep::Kind::Done, {}, 0};
  if (budget && !round.paid) {
    const auto left = static_cast<std::uint32_t>(round.languages - round.next);
    if (!round.budget_ready) round.budget_ready = budget->ready_at(left, now);
    if (*round.budget_ready > now) return {DeliveryStep::Kind::Wait, *round.budget_ready, 0};
    budget->spend(left, now);
    round.budget_ready.reset();
    round.paid = true;
  }
  return {DeliveryStep::Kind::Push, {}, round.next};
}

void on_push_answer(RoundDelivery& round, PushBudget* budget, const PushOutcome& answer,
                    PushBudget::Clock::time_point now) {
  const std::optional<std::chrono::seconds> pause = requested_pause(answer);
  if (pause && budget) {
    budget->refused(now, now + *pause);
    // The same language again, after the pause, paid for anew with those after it.
    if (round.retries++ < MAX_ROUND_RETRIES) {
      round.paid = false;
      return;
    }
  }
  // A refusal after the last retry ends here too, with `paid` still true, so the languages left go
  // out without another wait.
  ++round.next;
}

}  // namespace stormlark
