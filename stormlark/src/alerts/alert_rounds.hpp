#pragma once
// Alert rounds: one push per language, the one way every alert reaches the
// push server. Without the alert policy the driver sends each round itself
// and waits for it (send_now), one request after the other as the strike
// comes; under the policy rounds are queued (enqueue) and sent by a task of
// their own (run), so that the driver never waits for the push server and
// the console keeps up with the feed.
//
// Rounds go out in order. With a push budget a round waits until the whole
// of it fits, so every language gets it or none does yet; a refusal (429,
// or any refusal with a Retry-After) pauses the budget and the refused
// language is sent again after the pause, a few times at most (the rules
// of one round on its way out are in round_delivery.hpp). A strike
// round that is still waiting when the next one comes is replaced by it,
// its strikes counted into the newer one's summary: the newest position and
// distance are what a user needs.

#include "alert_policy.hpp"
#include "alert_settings.hpp"
#include "async_http.hpp"
#include "console.hpp"
#include "evaluation.hpp"
#include "loop_signal.hpp"
#include "place_finder.hpp"
#include "push.hpp"
#include "push_budget.hpp"
#include "round_delivery.hpp"
#include "run_loop.hpp"
#include "strike_message.hpp"

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stormlark {

struct StrikeRound {
  StrikeMessage strike;
  StrikeEvaluation evaluation;
  std::optional<std::string> place;  // looked up when the round goes out, if none
  std::vector<std::string> used_detector_lines;
  StrikeTally tally;  // the strikes this round stands for, itself included
};

struct AllClearRound {
  double minutes = 0;
};

using AlertRound = std::variant<StrikeRound, AllClearRound>;

// Puts `round` at the end of the rounds waiting to be sent. A strike round
// replaces a strike round waiting there, standing for the strikes of both.
void queue_round(std::deque<AlertRound>& waiting, AlertRound round);

// "the alert of 15:04:05 UTC" (the strike's time), "the all-clear".
std::string round_name(const AlertRound& round);

class AlertSender {
 public:
  // `budget` is used only with a cooldown; `places` finds names for rounds
  // that come without one.
  AlertSender(const AlertSettings& settings, AsyncHttp& http, common::HttpLimits push_limits, Console& console,
              PlaceFinder& places, std::optional<PushBudget> budget, RunLoop::executor_type executor);

  // Sends the round now; done when every language has had its push. Named
  // by unsent() and waited for by wait_idle() meanwhile, as a queued round is.
  LoopAwaitable<common::Result<void>> send_now(AlertRound round);

  void enqueue(AlertRound round);

  // Sends rounds as they come, forever; fails only when the console cannot
  // be written.
  LoopAwaitable<common::Result<void>> run();

  // Waits until every round handed over has been sent, queued or sent now,
  // or `deadline` has come, whichever is first (for an orderly stop).
  LoopAwaitable<void> wait_idle(PushBudget::Clock::time_point deadline);

  // The rounds not sent yet, the one being sent first: "the alert of
  // 15:04:05 UTC", "the all-clear".
  std::vector<std::string> unsent() const;

 private:
  LoopAwaitable<common::Result<void>> send_named(AlertRound round);
  LoopAwaitable<common::Result<void>> send_round(AlertRound round);
  LoopAwaitable<void> wait_until(PushBudget::Clock::time_point when);

  const AlertSettings& settings_;
  AsyncHttp& http_;
  common::HttpLimits push_limits_;
  Console& console_;
  PlaceFinder& places_;
  std::optional<PushBudget> budget_;
  std::deque<AlertRound> waiting_;
  // Wakes run() when a round comes.
  LoopSignal wake_;
  // The round being sent now, by run() or send_now(), and the timer they
  // cancel whenever they have nothing left, to wake wait_idle(). Only one of
  // them sends in a notifier: send_now() without the alert policy, run()
  // with it.
  std::optional<std::string> sending_;
  LoopTimer idle_;
};

}  // namespace stormlark
