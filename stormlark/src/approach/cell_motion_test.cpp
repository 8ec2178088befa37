#include "cell_motion.hpp"

#include "tool_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace stormlark {
namespace {

// Sightings a minute apart of a cell moving at (vx, vy) km/h from (x, y),
// each off its line by the next of `wobble` (km), cycling.
std::vector<Sighting> sightings_of(double x, double y, double vx_kmh, double vy_kmh, int count,
                                   const std::vector<double>& wobble = {0}) {
  std::vector<Sighting> out;
  for (int i = 0; i < count; ++i) {
    const double t = 60.0 * i;
    const double off = wobble[static_cast<std::size_t>(i) % wobble.size()];
    out.push_back({t, {x + vx_kmh * t / 3600 + off, y + vy_kmh * t / 3600 - off}, 0.3});
  }
  return out;
}

TEST(FitMotion, ARobustLineThroughTheSightings) {
  const struct {
    const char* name;
    std::vector<Sighting> sightings;
    bool told;
    double vx_kmh, vy_kmh;
  } cases[] = {
      {"straight east", sightings_of(-50, 0, 40, 0, 12), true, 40, 0},
      {"with a little scatter", sightings_of(-50, 10, 30, -30, 15, {0.3, -0.2, 0.1, -0.3}), true, 30, -30},
      {"still", sightings_of(-20, 5, 0, 0, 10, {0.2, -0.2}), true, 0, 0},
      {"too few", sightings_of(-50, 0, 40, 0, 4), false, 0, 0},
      {"too short a span", sightings_of(-50, 0, 40, 0, 6), false, 0, 0},
      {"erratic", sightings_of(-50, 0, 40, 0, 12, {6, -7, 5, -6, 8}), false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto motion = fit_motion(c.sightings, c.sightings.back().t);
    ASSERT_EQ(motion.has_value(), c.told) << c.name;
    if (!motion) continue;
    EXPECT_NEAR(motion->vx * 3600, c.vx_kmh, 1.5) << c.name;
    EXPECT_NEAR(motion->vy * 3600, c.vy_kmh, 1.5) << c.name;
  }
  // Two wild sightings among twelve do not turn it.
  std::vector<Sighting> wild = sightings_of(-50, 0, 40, 0, 12);
  wild[5].at.y += 15;
  wild[9].at.x -= 20;
  const auto motion = fit_motion(wild, wild.back().t);
  ASSERT_TRUE(motion);
  EXPECT_NEAR(motion->vx * 3600, 40, 2);
  EXPECT_NEAR(motion->vy * 3600, 0, 2);
  EXPECT_NEAR(motion->at.x, -50 + 40 * 11.0 / 60, 0.5);
}

TEST(ApproachOf, ClosestPassAndEntry) {
  const double kmh = 1.0 / 3600;
  const struct {
    const char* name;
    CellMotion motion;
    double closest_km;
    std::optional<double> entry_s;
  } cases[] = {
      {"head on from the west", {{-60, 0}, 40 * kmh, 0, 0}, 0, 3600},
      {"passing 15 km north", {{-60, 15}, 40 * kmh, 0, 0}, 15, (60 - std::sqrt(400.0 - 225)) / 40 * 3600},
      {"passing 30 km north", {{-60, 30}, 40 * kmh, 0, 0}, 30, std::nullopt},
      {"moving away", {{-60, 0}, -40 * kmh, 0, 0}, 60, std::nullopt},
      {"inside already", {{-5, 5}, 40 * kmh, 0, 0}, 5, 0},
      {"still outside", {{30, 40}, 0, 0, 0}, 50, std::nullopt},
  };
  for (const auto& c : cases) {
    const Approach approach = approach_of(c.motion, 20);
    EXPECT_NEAR(approach.closest_km, c.closest_km, 1e-9) << c.name;
    ASSERT_EQ(approach.entry_s.has_value(), c.entry_s.has_value()) << c.name;
    if (c.entry_s) {
      EXPECT_NEAR(*approach.entry_s, *c.entry_s, 1e-6) << c.name;
    }
  }
  EXPECT_NEAR(heading_deg({{0, 0}, 0, 40 * kmh, 0}), 0, 1e-9);
  EXPECT_NEAR(heading_deg({{0, 0}, -40 * kmh, 0, 0}), 270, 1e-9);
  EXPECT_NEAR(speed_kmh({{0, 0}, 30 * kmh, 40 * kmh, 0}), 50, 1e-9);
}

TEST(ToolClock, ARecordFarAheadCountsOnlyWhenTheNextAgrees) {
  constexpr std::int64_t S = 1'000'000'000;
  constexpr std::int64_t T0 = 1'700'000'000 * S;
  ToolClock clock;
  EXPECT_EQ(clock.judge(T0, 2), T0 + 2 * S);
  EXPECT_EQ(clock.judge(T0 + 5 * S, 1), T0 + 6 * S);
  // One record an hour on: judged by the old clock (and dropped by the
  // tracker); the next is back in line.
  EXPECT_EQ(clock.judge(T0 + 3600 * S, 1), T0 + 6 * S);
  EXPECT_EQ(clock.judge(T0 + 7 * S, 1), T0 + 8 * S);
  // A gap in the recording: two in a row far on move the clock.
  EXPECT_EQ(clock.judge(T0 + 7200 * S, 1), T0 + 8 * S);
  EXPECT_EQ(clock.judge(T0 + 7201 * S, 1), T0 + 7202 * S);
}

}  // namespace
}  // namespace stormlark
