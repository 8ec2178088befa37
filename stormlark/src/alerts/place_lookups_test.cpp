#include "place_lookups.hpp"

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

// A geocoder that takes every request and never answers: every name must
// still be settled (none) by its deadline, each with its line, and turns
// that would come after a deadline are not taken, so they push no later
// lookup back and send no request.
TEST(PlaceLookups, ASilentGeocoderHoldsNoNameBeyondItsDeadline) {
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  HttpTestPeer peer(R"([{"action": "stall"}])");
  ScopedEnv url("STORMLARK_NOMINATIM_URL", peer.url().c_str());
  char path[] = "/tmp/place_lookups_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  constexpr int LOOKUPS = 8;
  std::vector<std::optional<std::string>> names;
  std::chrono::steady_clock::duration took{};
  {
    Console console(fd);
    test_support::run_on_loop([&](AsyncHttp& http) -> LoopAwaitable<void> {
      PlaceFinder finder(http, {}, nominatim_base_url(), /*paced=*/true);
      PlaceLookups lookups(finder, console, co_await boost::asio::this_coro::executor);
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::shared_ptr<PlaceSlot>> slots;
      // 2024-06-01 15:04:05 UTC; each in a cell of its own.
      for (int i = 0; i < LOOKUPS; ++i)
        slots.push_back(lookups.request(56.0 + i * 0.1, 24.0, 1'717'254'245'000'000'000));
      auto wait_all = [&]() -> LoopAwaitable<void> {
        for (const auto& slot : slots) names.push_back(co_await slot->wait());
      };
      co_await (wait_all() || lookups.run());
      took = std::chrono::steady_clock::now() - start;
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
  // Only the first had its turn before its deadline passed.
  EXPECT_EQ(peer.requests().size(), 1u);
  // Every deadline is POLICY_LOOKUP_TIMEOUT after the requests; a turn
  // taken beyond it would have held the last until 8 turns had passed.
  EXPECT_LT(took, POLICY_LOOKUP_TIMEOUT + GEOCODER_REQUEST_SPACING);
}

}  // namespace
}  // namespace stormlark
