#include "alert_rounds.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

using std::chrono::seconds;

TEST(RequestedPause, OnlyARefusalThatAsksToWaitPausesAndNeverForLong) {
  struct Case {
    const char* name;
    PushOutcome outcome;
    std::optional<seconds> pause;
  };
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

}  // namespace
}  // namespace stormlark
