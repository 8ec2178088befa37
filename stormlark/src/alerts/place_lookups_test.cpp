#include "place_lookups.hpp"

#include "loop_signal.hpp"
#include "place_lookup.hpp"

#include "tests/support/http_test_peer.hpp"
#include "tests/support/loop_runner.hpp"
#include "tests/support/scoped_env.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace stormlark {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using common::testing::HttpTestPeer;
using common::testing::ScopedEnv;

// A geocoder that takes every request and never answers, asked for names
// faster than its one a second: every name must still be settled (none) by
// its own deadline, each with its line. A turn that would come after the
// deadline must not be waited for, or each such lookup would push the next
// one's turn further back and the lines would fall ever further behind.
TEST(PlaceLookups, ASilentGeocoderHoldsNoNameBeyondItsDeadline) {
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  HttpTestPeer peer(R"([{"action": "stall"}])");
  ScopedEnv url("STORMLARK_NOMINATIM_URL", peer.url().c_str());
  char path[] = "/tmp/place_lookups_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  using Clock = PlaceLookups::Clock;
  constexpr int LOOKUPS = 12;
  constexpr auto ASKED_EVERY = std::chrono::milliseconds(300);
  std::vector<std::optional<std::string>> names;
  std::vector<Clock::duration> overdue;  // settled after the deadline by
  {
    Console console(fd);
    test_support::run_on_loop([&](AsyncHttp& http) -> LoopAwaitable<void> {
      const auto executor = co_await boost::asio::this_coro::executor;
      PlaceFinder finder(http, {}, nominatim_base_url(), /*paced=*/true);
      // Lookups are settled in the order they were asked for.
      std::vector<Clock::time_point> settled_at;
      LoopSignal settled(executor);
      PlaceLookups lookups(finder, console, executor, [&] {
        settled_at.push_back(Clock::now());
        settled.notify();
      });
      auto ask_and_wait = [&]() -> LoopAwaitable<void> {
        std::vector<std::shared_ptr<PlaceSlot>> asked;
        LoopTimer pace(executor);
        // 2024-06-01 15:04:05 UTC; each in a cell of its own.
        for (int i = 0; i < LOOKUPS; ++i) {
          asked.push_back(lookups.request(56.0 + i * 0.1, 24.0, 1'717'254'245'000'000'000));
          pace.expires_after(ASKED_EVERY);
          co_await pace.async_wait(use_loop_awaitable);
        }
        while (settled_at.size() < asked.size()) co_await settled.wait();
        for (std::size_t i = 0; i < asked.size(); ++i) {
          names.push_back(asked[i]->name());
          overdue.push_back(settled_at[i] - asked[i]->deadline());
        }
      };
      co_await (ask_and_wait() || lookups.run());
    });
  }
  std::ifstream written(path);
  std::stringstream text;
  text << written.rdbuf();
  ::close(fd);
  ::unlink(path);
  EXPECT_EQ(names, std::vector<std::optional<std::string>>(LOOKUPS, std::nullopt));
  std::string expected;
  for (int i = 0; i < LOOKUPS; ++i) expected += "Place of the strike at 15:04:05 UTC: Unknown\n";
  EXPECT_EQ(text.str(), expected);
  // Waited for past its deadline, the 12th would be settled some 3 s late.
  for (std::size_t i = 0; i < overdue.size(); ++i)
    EXPECT_LT(overdue[i], std::chrono::milliseconds(500)) << "lookup " << i;
}

}  // namespace
}  // namespace stormlark
