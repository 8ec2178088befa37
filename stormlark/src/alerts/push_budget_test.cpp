#include "push_budget.hpp"

#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

using namespace std::chrono_literals;
using Clock = PushBudget::Clock;
using common::testing::ScopedEnv;

TEST(PushBudget, BurstThenOneMessagePerInterval) {
  const Clock::time_point t0{};
  PushBudget budget({60, 5s}, t0);
  // Twenty rounds of three go out at once ...
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(budget.ready_at(3, t0), t0) << round;
    budget.spend(3, t0);
  }
  // ... then a round of three waits for three intervals, and goes out whole.
  EXPECT_EQ(budget.ready_at(3, t0), t0 + 15s);
  EXPECT_EQ(budget.ready_at(1, t0 + 2s), t0 + 5s);
  budget.spend(3, t0 + 15s);
  EXPECT_EQ(budget.ready_at(3, t0 + 15s), t0 + 30s);
  // A long quiet refills no more than the burst.
  EXPECT_EQ(budget.ready_at(60, t0 + 1h), t0 + 1h);
  budget.spend(60, t0 + 1h);
  EXPECT_EQ(budget.ready_at(1, t0 + 1h), t0 + 1h + 5s);
}

TEST(PushBudget, ARoundLargerThanTheBurstWaitsForAFullBucket) {
  const Clock::time_point t0{};
  PushBudget budget({2, 5s}, t0);
  EXPECT_EQ(budget.ready_at(5, t0), t0);
  budget.spend(5, t0);  // three in debt
  EXPECT_EQ(budget.ready_at(1, t0), t0 + 20s);
}

TEST(PushBudget, ARefusalEmptiesTheBucketAndPausesUntilTheServersTime) {
  const Clock::time_point t0{};
  PushBudget budget({60, 5s}, t0);
  budget.refused(t0, t0 + 30s);
  EXPECT_EQ(budget.ready_at(1, t0), t0 + 30s);  // Retry-After is later than the refill
  EXPECT_EQ(budget.ready_at(3, t0 + 31s), t0 + 31s);
  budget.refused(t0 + 40s, t0 + 40s);  // no Retry-After: wait for the refill
  EXPECT_EQ(budget.ready_at(3, t0 + 40s), t0 + 55s);
}

TEST(PushBudget, SettingsFromTheEnvironment) {
  struct Case {
    const char* burst;
    const char* interval;
    const char* error;  // null when valid
    std::uint32_t expected_burst;
    std::chrono::milliseconds expected_interval;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 60, 5000ms},
      {"", "", nullptr, 60, 5000ms},
      {"300", "0.5", nullptr, 300, 500ms},
      {"0", nullptr, "STORMLARK_PUSH_BURST", 0, 0ms},
      {"1.5", nullptr, "STORMLARK_PUSH_BURST", 0, 0ms},
      {"-3", nullptr, "STORMLARK_PUSH_BURST", 0, 0ms},
      {nullptr, "0", "STORMLARK_PUSH_INTERVAL", 0, 0ms},
  };
  for (const Case& c : cases) {
    ScopedEnv burst("STORMLARK_PUSH_BURST", c.burst);
    ScopedEnv interval("STORMLARK_PUSH_INTERVAL", c.interval);
    const auto settings = push_budget_settings_from_env();
    if (c.error) {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->burst, c.expected_burst);
    EXPECT_EQ(settings->interval, c.expected_interval);
  }
}

}  // namespace
}  // namespace stormlark
