/*
 * Checks that a StrikeHistory counts strikes by age and keeps both the nearest and the last one,
 * without any real waiting. Strikes go into a fresh history at offsets from a fixed start, and the
 * state is then asked for at a chosen later moment, so the ages are exact. The storm flag is
 * passed as false throughout, since only the counts and the strikes are compared.
 */
#include "strike_history.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace stormlark {
namespace {

using Clock = StrikeHistory::Clock;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A fake clock: time points counted from an arbitrary start.
const Clock::time_point T0 = Clock::time_point(std::chrono::hours(1000));

Clock::time_point at(milliseconds offset) { return T0 + offset; }

LastStrike strike_km(double km) { return {1'700'000'000'000'000'000, km, 90}; }

// The cases pin down the edges of the windows: a strike at 0 s still counts at 9 min 59.999 s,
// while one exactly 30 minutes old no longer does.
TEST(StrikeHistory, CountsStrikesInTheLastTenAndThirtyMinutesAndTheNearest) {
  struct Step {
    milliseconds when;
    double km;
  };
  struct Case {
    const char* name;
    std::vector<Step> strikes;
    milliseconds asked;
    std::uint64_t in_10, in_30;
    std::optional<double> nearest;
  };
  // In the last case the strikes lie 3600 s apart, twice the 1800 seconds kept, so only the 6 km
  // one may count.
  const Case cases[] = {
      {"none yet", {}, minutes(1), 0, 0, std::nullopt},
      {"two just now", {{seconds(0), 12}, {milliseconds(300), 8}}, seconds(1), 2, 2, 8},
      {"one aged past ten minutes", {{seconds(0), 5}, {minutes(9), 7}}, minutes(10) + seconds(1), 1, 2, 5},
      {"ten minutes to the second still counts", {{seconds(0), 5}}, minutes(10) - milliseconds(1), 1, 1, 5},
      {"the nearest ages out with its strike", {{seconds(0), 2}, {minutes(20), 9}}, minutes(30) + seconds(1), 0, 1, 9},
      {"all aged out", {{seconds(0), 2}}, minutes(30), 0, 0, std::nullopt},
      {"many in one second", {{seconds(5), 3}, {seconds(5), 4}, {seconds(5) + milliseconds(999), 1}}, seconds(6), 3,
       3, 1},
      // The tally keeps 30 minutes of seconds in a ring; a slot reused an
      // hour later must not keep the old strikes.
      {"a slot reused an hour later", {{seconds(7), 2}, {minutes(60) + seconds(7), 6}}, minutes(60) + seconds(8), 1,
       1, 6},
  };
  for (const Case& c : cases) {
    StrikeHistory history;
    for (const Step& step : c.strikes) history.on_strike(at(step.when), strike_km(step.km));
    const HomeState state = history.state(at(c.asked), false);
    EXPECT_EQ(state.strikes_10min, c.in_10) << c.name;
    EXPECT_EQ(state.strikes_30min, c.in_30) << c.name;
    EXPECT_EQ(state.nearest_30min_km, c.nearest) << c.name;
  }
}

// The strike at 2 s replaces the one at 1 s although it is farther away, and is still reported
// five hours on, long after both windows have emptied.
TEST(StrikeHistory, KeepsTheLastStrikeWhateverItsAge) {
  StrikeHistory history;
  EXPECT_FALSE(history.state(T0, false).last);
  history.on_strike(at(seconds(1)), {111, 3.5, 270});
  history.on_strike(at(seconds(2)), {222, 9.25, 45});
  const HomeState state = history.state(at(std::chrono::hours(5)), false);
  ASSERT_TRUE(state.last);
  EXPECT_EQ(state.last->time_ns, 222);
  EXPECT_EQ(state.last->distance_km, 9.25);
  EXPECT_EQ(state.last->bearing_deg, 45);
}

}  // namespace
}  // namespace stormlark
