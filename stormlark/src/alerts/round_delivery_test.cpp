/*
 * Tries the delivery rules on scripted answers and a clock that the test moves itself, so no test
 * waits or needs a server. One table checks which answers ask for a pause. The other plays whole
 * rounds through deliver, which takes the place of the sender's loop and writes each push and its
 * time into a text that is compared whole, so a change in the order, timing or number of pushes
 * shows.
 */
#include "round_delivery.hpp"

#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using Clock = PushBudget::Clock;

TEST(RequestedPause, OnlyARefusalThatAsksToWaitPausesAndNeverForLong) {
  struct Case {
    const char* name;
    PushOutcome outcome;
    std::optional<seconds> pause;
  };
  // A 429 without Retry-After gives zero, not none: on_push_answer acts on a zero pause too and
  // empties the budget.
  const Case cases[] = {
      {"accepted", {true, 200, std::nullopt}, std::nullopt},
      {"accepted with a Retry-After", {true, 200, seconds(30)}, std::nullopt},
      {"refused without asking to wait", {false, 500, std::nullopt}, std::nullopt},
      {"no answer at all", {false, 0, std::nullopt}, std::nullopt},
      {"429 without Retry-After", {false, 429, std::nullopt}, seconds(0)},
      {"429 with Retry-After", {false, 429, seconds(12)}, seconds(12)},
      {"503 with Retry-After", {false, 503, seconds(40)}, seconds(40)},
      {"a Retry-After years ahead", {false, 429, seconds(100'000'000)}, MAX_RETRY_AFTER},
  };
  for (const Case& c : cases) EXPECT_EQ(requested_pause(c.outcome), c.pause) << c.name;
}

// How a round of `languages` goes out from t0 when the pushes are answered
// in turn by `answers` (accepted once they run out): "L@S" for each push of
// language L at S seconds, the clock moving only when the rules say to wait.
// Then " next@S": when the budget lets a next round of as many go.
std::string deliver(std::size_t languages, std::optional<PushBudget>& budget, const std::vector<PushOutcome>& answers) {
  const Clock::time_point t0{};
  const auto seconds_text = [t0](Clock::time_point at) {
    return common::format_plain(std::chrono::duration<double>(at - t0).count());
  };
  PushBudget* paying = budget ? &*budget : nullptr;
  RoundDelivery round(languages);
  Clock::time_point now = t0;
  std::size_t answered = 0;
  std::string log;
  // Rules that never end a round fail here instead of hanging the test.
  for (int step = 0; step < 100; ++step) {
    const DeliveryStep next = next_delivery_step(round, paying, now);
    switch (next.kind) {
      case DeliveryStep::Kind::Done:
        // Asked on the same bucket at the time the round ended, so it shows the tokens and the
        // pause the round left behind.
        if (budget) log += " next@" + seconds_text(budget->ready_at(static_cast<std::uint32_t>(languages), now));
        return log;
      case DeliveryStep::Kind::Wait:
        // A wait that does not lie ahead would leave the clock where it is and ask the same
        // question again until the steps run out.
        EXPECT_GT(next.until, now) << log;
        now = std::max(now, next.until);
        break;
      case DeliveryStep::Kind::Push:
        if (!log.empty()) log += ' ';
        log += std::to_string(next.language) + '@' + seconds_text(now);
        // Answers are taken per push, not per language, so a language sent again takes the next
        // one.
        on_push_answer(round, paying, answered < answers.size() ? answers[answered] : PushOutcome{true, 200, {}}, now);
        ++answered;
        break;
    }
  }
  return log + " never done";
}

TEST(RoundDelivery, BudgetRefusalsAndRetries) {
  const PushBudgetSettings ntfy{60, 5s};
  // Refills fast, so that a pause is the server's Retry-After.
  const PushBudgetSettings quick{60, 100ms};
  const PushOutcome too_many{false, 429, std::nullopt};
  const PushOutcome too_many_2s{false, 429, 2s};
  const PushOutcome busy_30s{false, 503, 30s};
  const PushOutcome failed{false, 500, std::nullopt};
  const PushOutcome no_answer{false, 0, std::nullopt};
  const PushOutcome ok{true, 200, std::nullopt};
  struct Case {
    const char* name;
    std::optional<PushBudgetSettings> budget;  // none without a cooldown
    std::uint32_t spent_before;                // at t0, before the round
    std::vector<PushOutcome> answers;
    std::string expected;
  };
  // The times follow from the bucket. With 59 of 60 spent one token is left, the round of three
  // needs two more at 5 s each and goes at 10 s; that empties the bucket, and the next three take
  // 15 s, hence next@25. In the case of four refusals the pushes at 0, 2 and 4 s are retried, the
  // one at 6 s is not, and its pause of 2 s gives next@8.
  const Case cases[] = {
      {"a budget with room: every language at once, in order", ntfy, 0, {}, "0@0 1@0 2@0 next@0"},
      {"the budget holds a round until all its languages fit", ntfy, 59, {}, "0@10 1@10 2@10 next@25"},
      {"a 429 with Retry-After 2 s: the refused language again after 2 s, then the rest",
       quick, 0, {too_many_2s}, "0@0 0@2 1@2 2@2 next@2"},
      {"a refusal of a later language sends only it and those after it again",
       quick, 0, {ok, too_many_2s}, "0@0 1@0 1@2 2@2 next@2"},
      {"a 429 without Retry-After waits until the emptied budget holds the languages left",
       ntfy, 0, {ok, too_many}, "0@0 1@0 1@10 2@10 next@25"},
      {"any refusal with a Retry-After pauses", quick, 0, {busy_30s}, "0@0 0@30 1@30 2@30 next@30"},
      {"a 500 or no answer is not sent again and leaves the budget as it was",
       ntfy, 0, {failed, no_answer}, "0@0 1@0 2@0 next@0"},
      {"three refusals use up the retries: the fourth is given up and the rest go on",
       quick, 0, {too_many_2s, too_many_2s, too_many_2s, too_many_2s}, "0@0 0@2 0@4 0@6 1@6 2@6 next@8"},
      {"the retries are the round's, whichever languages are refused",
       quick, 0, {too_many_2s, too_many_2s, ok, too_many_2s, too_many_2s}, "0@0 0@2 0@4 1@4 1@6 2@6 next@8"},
      {"without a budget nothing waits and nothing is sent again",
       std::nullopt, 0, {too_many_2s, busy_30s}, "0@0 1@0 2@0"},
  };
  for (const Case& c : cases) {
    std::optional<PushBudget> budget;
    if (c.budget) {
      // The budget starts at the same zero time as deliver's t0, so the spend before the round has
      // gained nothing back when the round begins.
      budget.emplace(*c.budget, Clock::time_point{});
      budget->spend(c.spent_before, Clock::time_point{});
    }
    EXPECT_EQ(deliver(3, budget, c.answers), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace stormlark
