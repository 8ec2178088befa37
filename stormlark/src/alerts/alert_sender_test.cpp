#include "alert_sender.hpp"

#include "tests/support/http_test_peer.hpp"
#include "tests/support/loop_runner.hpp"
#include "tests/support/scoped_env.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using common::testing::HttpTestPeer;
using common::testing::ScopedEnv;
using std::chrono::seconds;
using Names = std::vector<std::string>;

// 2024-06-01 15:04:05 UTC, in nanoseconds since the epoch.
constexpr std::int64_t STRIKE_TIME = 1'717'254'245'000'000'000;

StrikeRound strike_round() {
  StrikeRound round;
  round.strike.time = STRIKE_TIME;
  round.evaluation.distance_km = 5;
  round.place = "Riga";
  round.tally.add({5, 0, 0, STRIKE_TIME, {}});
  return round;
}

// A sender of one language to `push_url`, without a budget or the policy,
// whose console lines go nowhere; `use(sender)` runs on the loop.
template <class Use>
void with_sender(const std::string& push_url, Use use) {
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  ScopedEnv no_proxy_lower("no_proxy", "127.0.0.1,localhost");
  const int null_fd = ::open("/dev/null", O_WRONLY);
  {
    Console console(null_fd);
    AlertSettings settings;
    settings.languages = {"en"};
    settings.ntfy_topic = "t";
    settings.push_server = {push_url, std::nullopt};
    test_support::run_on_loop([&](AsyncHttp& http) -> LoopAwaitable<void> {
      AlertSender sender(settings, http, {}, console, std::nullopt, co_await asio::this_coro::executor);
      co_await use(sender);
    });
  }
  ::close(null_fd);
}

// Without the policy the driver sends each round itself; an orderly stop
// (with the MQTT output) must still wait for it and name it if it is cut
// off, as it does for a queued round.
TEST(AlertSender, ARoundSentNowIsNamedUntilItsPushesAreDoneAndAWaitForIdleEndsThen) {
  HttpTestPeer peer(R"([{"status": 200, "body": "{}"}])");
  Names during;
  Names after;
  bool woken_before_deadline = false;
  with_sender(peer.url(), [&](AlertSender& sender) -> LoopAwaitable<void> {
    bool sent = false;
    auto send = [&]() -> LoopAwaitable<void> {
      EXPECT_TRUE(co_await sender.send_now(strike_round()));
      sent = true;
    };
    auto watch = [&]() -> LoopAwaitable<void> {
      const auto executor = co_await asio::this_coro::executor;
      while (sender.unsent().empty() && !sent) co_await asio::post(executor, use_loop_awaitable);
      during = sender.unsent();
      const auto deadline = PushBudget::Clock::now() + seconds(10);
      co_await sender.wait_idle(deadline);
      woken_before_deadline = PushBudget::Clock::now() < deadline;
      after = sender.unsent();
    };
    co_await (send() && watch());
  });
  EXPECT_EQ(during, Names{"the alert of 15:04:05 UTC"});
  EXPECT_TRUE(woken_before_deadline);
  EXPECT_EQ(after, Names{});
  EXPECT_EQ(peer.requests().size(), 1u);
}

// The group's end cancels a send mid-push; the name stays, since unsent()
// is read after that, and the round did not go out.
TEST(AlertSender, ARoundCutOffMidPushIsNamedFirstAfterTheEnd) {
  HttpTestPeer peer(R"([{"action": "stall"}])");
  Names unsent;
  with_sender(peer.url(), [&](AlertSender& sender) -> LoopAwaitable<void> {
    sender.enqueue(AllClearRound{});  // run() is not running: it stays queued
    LoopTimer stop(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await (sender.send_now(strike_round()) || stop.async_wait(use_loop_awaitable));
    unsent = sender.unsent();
  });
  EXPECT_EQ(unsent, (Names{"the alert of 15:04:05 UTC", "the all-clear"}));
}

}  // namespace
}  // namespace stormlark
