#include "place_finder.hpp"

#include "place_lookup.hpp"

#include "tests/support/http_test_peer.hpp"
#include "tests/support/loop_runner.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace stormlark {
namespace {

using common::testing::HttpTestPeer;
using common::testing::ScopedEnv;

struct Found {
  std::vector<std::optional<std::string>> names;
  std::chrono::steady_clock::duration took;
};

// Finds the places one after another on one finder, as the alerts do.
Found find_all(const std::vector<std::pair<double, double>>& positions, bool paced = true) {
  return test_support::run_on_loop([&](AsyncHttp& http) -> LoopAwaitable<Found> {
    PlaceFinder finder(http, {}, nominatim_base_url(), paced);
    Found found;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [lat, lon] : positions) found.names.push_back(co_await finder.find(lat, lon));
    found.took = std::chrono::steady_clock::now() - start;
    co_return found;
  });
}

TEST(PlaceFinder, AsksAtMostOnceASecondAndNotAtAllForAKnownCell) {
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  HttpTestPeer peer(R"([{"body": "{\"display_name\":\"A\"}"}, {"status": 503, "body": "busy"},
                        {"body": "{\"display_name\":\"C\"}"}])");
  ScopedEnv url("STORMLARK_NOMINATIM_URL", peer.url().c_str());
  // A; A's cell again; B (the geocoder fails: not cached); B again (asked
  // again, and answered this time).
  const Found found = find_all({{56.951, 24.1}, {56.949, 24.101}, {57.5, 24.1}, {57.5, 24.1}});
  EXPECT_EQ(found.names, (std::vector<std::optional<std::string>>{"A", "A", std::nullopt, "C"}));
  EXPECT_EQ(peer.requests().size(), 3u);
  // Three requests, each at least the spacing after the one before.
  EXPECT_GE(found.took, 2 * GEOCODER_REQUEST_SPACING);
}

// Without a cooldown every alert's strike is looked up as it comes: nothing
// is cached and nothing waits for a spacing.
TEST(PlaceFinder, PlainAsksForEveryStrikeAndKeepsNothing) {
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  HttpTestPeer peer(R"([{"body": "{\"display_name\":\"A\"}"}, {"body": "{\"display_name\":\"B\"}"}])");
  ScopedEnv url("STORMLARK_NOMINATIM_URL", peer.url().c_str());
  const Found found = find_all({{56.951, 24.1}, {56.951, 24.1}}, /*paced=*/false);
  EXPECT_EQ(found.names, (std::vector<std::optional<std::string>>{"A", "B"}));
  EXPECT_EQ(peer.requests().size(), 2u);
}

}  // namespace
}  // namespace stormlark
