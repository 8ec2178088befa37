#include "storm_watch.hpp"

#include "loop_signal.hpp"

#include "common/number_format.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = StormWatch::Clock;

// One thing that happens at `at` seconds, as in alert_policy_test.cpp: a
// strike inside at `km`, the feed coming up or going down, or a step of the
// clock task.
struct Step {
  double at;
  char what;  // 'S' strike, 'U' feed up, 'D' feed down, 'F' a frame from elsewhere, 'T' the clock task
  double km = 0;
};

StrikeSpot spot(double km) { return {km, 0, 0, 0, {}}; }

std::string tally_text(const StrikeTally& tally) {
  return std::to_string(tally.strikes) + "@" + common::format_plain(tally.nearest.distance_km);
}

// What the driver is told of each strike ("alert", "held", "closer": it then
// holds that strike as the driver does) and what the watch hands over, and
// when: "round KM N@NEAREST at S" for a held strike at KM standing for N
// strikes, "summary N@NEAREST at S", "all-clear at S".
std::string run(AlertPolicySettings settings, const std::vector<Step>& steps) {
  RunLoop loop;  // for the watch's timer; nothing runs on it here
  const Clock::time_point start{};
  Clock::time_point now = start;
  std::string log;
  auto note = [&log](const std::string& text) { log += (log.empty() ? "" : " ") + text; };
  auto when = [&] { return " at " + common::format_plain(std::chrono::duration<double>(now - start).count()); };
  StormWatch watch(
      settings,
      [&](AlertRound round) {
        if (const auto* strike = std::get_if<StrikeRound>(&round))
          note("round " + common::format_plain(*strike->evaluation.distance_km) + " " + tally_text(strike->tally) +
               when());
        else if (const auto* summary = std::get_if<SummaryRound>(&round))
          note("summary " + tally_text(summary->tally) + when());
        else
          note("all-clear" + when());
      },
      loop.get_executor());
  for (const Step& step : steps) {
    now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
    switch (step.what) {
      case 'U': watch.feed_up(now); break;
      case 'D': watch.feed_down(now); break;
      case 'T': watch.hand_over_due(now); break;
      case 'F':
        // The driver calls it only when asked to, and reads no clock otherwise.
        if (watch.wants_frame()) watch.on_frame(now);
        break;
      case 'S': {
        const StrikeDecision decision = watch.on_strike(now, spot(step.km));
        switch (decision.kind) {
          case StrikeDecision::Kind::Alert: note("alert"); break;
          case StrikeDecision::Kind::HeldBack: note("held"); break;
          case StrikeDecision::Kind::HeldCloser: {
            note("closer");
            StrikeRound round;
            round.evaluation.distance_km = step.km;
            watch.hold_closer(std::move(round));
            break;
          }
        }
      }
    }
  }
  return log;
}

// The policy's own rules are tried in alert_policy_test.cpp; these are about
// what reaches the sender, and when.
TEST(StormWatch, HandsDueRoundsToTheSender) {
  const AlertPolicySettings cooldown{60s, std::nullopt};
  const AlertPolicySettings cooldown_all_clear{60s, 10min};
  struct Case {
    const char* name;
    AlertPolicySettings settings;
    std::vector<Step> steps;
    std::string expected;
  };
  const Case cases[] = {
      {"the last strike held goes once its 15 s have passed, standing for every strike since the last alert",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 15}, {5, 'S', 11}, {6, 'S', 10}, {7, 'S', 10.5}, {16.9, 'T'}, {17, 'T'},
        {18, 'T'}},
       "alert alert closer closer held round 10 3@10 at 17"},
      {"a strike after that time hands the held one over before it is decided",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 15}, {5, 'S', 11}, {20, 'S', 30}},
       "alert alert closer round 11 1@11 at 20 held"},
      {"the cooldown's end hands the held strike over, and then sums up what came after it",
       AlertPolicySettings{10s, std::nullopt},
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 15}, {5, 'S', 11}, {12, 'S', 30}, {17, 'T'}, {30, 'T'}},
       "alert alert closer round 11 1@11 at 12 held summary 1@30 at 30"},
      {"the all-clear goes at the first frame after the quiet minutes with the feed up",
       cooldown_all_clear,
       {{0, 'U'}, {1, 'S', 20}, {600.9, 'F'}, {601, 'T'}, {650, 'T'}, {650.5, 'F'}, {700, 'F'}},
       "alert all-clear at 650.5"},
      {"the feed down postpones the all-clear until the feed has been up that long",
       cooldown_all_clear,
       {{0, 'U'}, {1, 'S', 20}, {100, 'D'}, {601, 'T'}, {700, 'U'}, {1299, 'F'}, {1300, 'T'}, {1300, 'F'}},
       "alert all-clear at 1300"},
      {"a strike after the quiet time is the frame that ends the storm, and starts a new one",
       cooldown_all_clear,
       {{0, 'U'}, {1, 'S', 20}, {700, 'T'}, {701, 'S', 25}},
       "alert all-clear at 701 alert"},
      {"strikes held back when the storm ends are summed up before the all-clear",
       AlertPolicySettings{600s, 1min},
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 30}, {3, 'S', 29}, {63, 'T'}, {63.5, 'F'}},
       "alert held held summary 2@29 at 63.5 all-clear at 63.5"},
      {"without the policy nothing is handed over",
       AlertPolicySettings{},
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 10}, {5000, 'T'}, {5001, 'F'}},
       "alert alert"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.settings, c.steps), c.expected) << c.name;
}

// The clock task sleeps until the policy's next due time, which a strike or
// the feed coming up moves: each must wake it, or it would sleep through the
// end of the quiet time (here 50 ms) for good, and never ask the feed for
// the frame that ends the storm. The wait for each is bounded only so that
// a sleeper fails instead of hanging the test.
TEST(StormWatch, TheClockTaskWakesForADueTimeThatAStepHasMoved) {
  RunLoop loop;
  LoopSignal handed(loop.get_executor());
  int all_clears = 0;
  StormWatch watch({std::nullopt, 50ms},
                   [&](AlertRound round) {
                     if (std::holds_alternative<AllClearRound>(round)) ++all_clears;
                     handed.notify();
                   },
                   loop.get_executor());
  std::vector<int> seen;
  auto scenario = [&]() -> LoopAwaitable<void> {
    LoopTimer bound(loop.get_executor());
    auto wait_for_round = [&]() -> LoopAwaitable<void> {
      const auto give_up = Clock::now() + 1s;
      while (!watch.wants_frame() && Clock::now() < give_up) {
        bound.expires_after(5ms);
        co_await bound.async_wait(use_loop_awaitable);
      }
      watch.on_frame(Clock::now());
      bound.expires_after(1s);
      co_await (handed.wait() || bound.async_wait(use_loop_awaitable));
      seen.push_back(all_clears);
    };
    // A storm while the feed is down has no end yet; the feed coming up, once
    // the clock task has gone back to sleep, gives it one.
    watch.on_strike(Clock::now(), spot(10));
    LoopTimer settle(loop.get_executor(), 20ms);
    co_await settle.async_wait(use_loop_awaitable);
    watch.feed_up(Clock::now());
    co_await wait_for_round();
    // A new storm, after the clock task has gone to sleep with nothing due.
    watch.on_strike(Clock::now(), spot(10));
    co_await wait_for_round();
  };
  std::exception_ptr failure;
  asio::co_spawn(loop.get_executor(), watch.run() || scenario(), [&](std::exception_ptr e, auto) { failure = e; });
  loop.run();
  EXPECT_FALSE(failure);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace stormlark
