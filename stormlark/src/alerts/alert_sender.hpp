#pragma once
// Alert rounds to the push server: one push per language, the one way every
// alert goes out. Without the alert policy the driver sends each round
// itself and waits for it (send_now), one request after the other as the
// strike comes, and nothing is sent again. Under the policy rounds are
// queued (enqueue) and sent by a task of their own (run), one lane per
// language (delivery_lanes.hpp: pauses, retries, replacement, honest
// counts), so that the driver never waits for the push server; every line
// the task prints stands on a line of its own.

#include "alert_rounds.hpp"
#include "alert_settings.hpp"
#include "async_http.hpp"
#include "console.hpp"
#include "delivery_lanes.hpp"
#include "push.hpp"
#include "push_budget.hpp"
#include "run_loop.hpp"

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <optional>
#include <string>
#include <vector>

namespace stormlark {

class AlertSender {
 public:
  // `budget` is used only with a cooldown.
  AlertSender(const AlertSettings& settings, AsyncHttp& http, common::HttpLimits push_limits, Console& console,
              std::optional<PushBudget> budget, RunLoop::executor_type executor);

  // Sends the round now; done when every language has had its push. Named
  // by unsent() and waited for by wait_idle() meanwhile, as a queued round is.
  LoopAwaitable<common::Result<void>> send_now(AlertRound round);

  void enqueue(const AlertRound& round);
  // Something a queued round waits for has come (a place name): look again.
  void wake();

  // Sends queued rounds as they come, forever; fails only when the console
  // cannot be written.
  LoopAwaitable<common::Result<void>> run();

  // Waits until every round handed over has been sent or given up, queued
  // or sent now, or `deadline` has come, whichever is first (for an orderly
  // stop).
  LoopAwaitable<void> wait_idle(PushBudget::Clock::time_point deadline);

  // The rounds not sent yet, those on their way first: "the alert of
  // 15:04:05 UTC", "the all-clear".
  std::vector<std::string> unsent() const;

  // What each language's lane leaves for a later run, and taking it up.
  std::vector<LaneMemory> memory() const { return lanes_.memory(); }
  void resume(std::size_t lane, const StrikeTally& untold) { lanes_.resume(lane, untold); }
  bool idle() const { return lanes_.idle() && !sending_now_; }

 private:
  LoopAwaitable<void> wait_until_woken(PushBudget::Clock::time_point until);
  LoopAwaitable<common::Result<void>> push_lane(std::size_t lane);

  const AlertSettings& settings_;
  AsyncHttp& http_;
  common::HttpLimits push_limits_;
  Console& console_;
  DeliveryLanes lanes_;
  // The round send_now() is sending, named for unsent(). Not reset when it
  // is cancelled mid-send, on purpose: only the end of the driver's group
  // cancels it, unsent() is read after that, and a round cut off there is
  // exactly what it must name.
  std::optional<std::string> sending_now_;
  // Wakes run() early when a round comes.
  LoopTimer wake_;
  bool woken_ = false;
  // Cancelled whenever nothing is left to send, to wake wait_idle().
  LoopTimer idle_;
};

}  // namespace stormlark
