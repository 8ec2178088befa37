#pragma once
// One round on its way out, language by language: when the push budget lets
// the languages left go, which language is pushed next, and what a refusal
// changes. Pure, over a clock the caller passes in: the sender's coroutine
// does the waiting and the pushes, and the rules can be tried on a sequence
// of answers without a server or a wait.
//
// With a budget the languages left are paid for together, once all of them
// fit, so that every language gets the round or none does yet. A refusal
// that asks to wait (requested_pause) empties and pauses the budget, and the
// refused language goes again after the pause, the languages after it with
// it; a round does that at most MAX_ROUND_RETRIES times, whichever
// languages are refused. Any other failure is only reported, and the round
// goes on. Without a budget (no cooldown) the languages go out one after the
// other and nothing is sent again.

#include "push.hpp"
#include "push_budget.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace stormlark {

// A round's refused languages are sent again at most this many times.
inline constexpr int MAX_ROUND_RETRIES = 3;
// The longest pause a server's Retry-After can ask for: the value is the
// peer's, and a date years ahead would otherwise stop every later alert.
inline constexpr std::chrono::minutes MAX_RETRY_AFTER{10};

// The pause a push's answer asks for: none for an answer that does not ask
// to wait (a 429, or any refusal with a Retry-After), else its Retry-After
// (zero without one), at most MAX_RETRY_AFTER.
std::optional<std::chrono::seconds> requested_pause(const PushOutcome& outcome);

// How far one round has come.
struct RoundDelivery {
  explicit RoundDelivery(std::size_t language_count) : languages(language_count) {}

  std::size_t languages;
  // The next language to push, an index into the round's languages.
  std::size_t next = 0;
  // When the budget holds the languages left, fixed as the wait for it
  // begins: the wait ends then, whatever rounding the bucket's count does.
  std::optional<PushBudget::Clock::time_point> budget_ready;
  // Whether the budget has paid for `next` and the languages after it.
  bool paid = false;
  int retries = 0;
};

struct DeliveryStep {
  enum class Kind {
    Wait,  // for the budget, until `until`
    Push,  // the language `language`
    Done,  // every language has had its push
  };
  Kind kind = Kind::Done;
  PushBudget::Clock::time_point until{};
  std::size_t language = 0;
};

// What the sender does next at `now`. A push the budget has not paid for
// yet is paid for here, with the languages after it. `budget` is null when
// there is none.
DeliveryStep next_delivery_step(RoundDelivery& round, PushBudget* budget, PushBudget::Clock::time_point now);

// The answer to the push next_delivery_step asked for, come at `now`.
void on_push_answer(RoundDelivery& round, PushBudget* budget, const PushOutcome& answer,
                    PushBudget::Clock::time_point now);

}  // namespace stormlark
