#include "storm_tracker.hpp"

#include "local_plane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace stormlark {
namespace {

constexpr double TRACK_LAT = 56.95;
constexpr double TRACK_LON = 24.1;
constexpr std::int64_t TRACK_T0 = 1'700'000'000'000'000'000;
constexpr std::int64_t NS_PER_S = 1'000'000'000;

// A cell on the flat map: where it is at `from_min`, how it moves, how wide
// its strikes spread and how often they come, until `to_min`.
struct CellScript {
  double x_km, y_km;
  double vx_kmh, vy_kmh;
  double spread_km = 3;
  double per_min = 12;
  double from_min = 0, to_min = 120;
};

struct TimedStrike {
  std::int64_t time_ns;
  double lat, lon;
  std::int64_t arrival_ns;
};

// Strikes of the scripted cells (and `noise_per_min` strikes anywhere within
// 150 km), each arriving `max_delay_s` or less after it struck, in order of
// arrival. A fixed generator: the same strikes on every machine.
std::vector<TimedStrike> storm(const std::vector<CellScript>& cells, double noise_per_min = 0,
                               double max_delay_s = 0, std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  const auto uniform = [&random] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
  const auto gauss = [&uniform] {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * 3.14159265358979323846 * uniform());
  };
  const LocalPlane plane(TRACK_LAT, TRACK_LON);
  std::vector<TimedStrike> strikes;
  const auto add = [&](double t_s, PlanePoint at) {
    double lat = 0, lon = 0;
    plane.to_globe(at, lat, lon);
    const auto time_ns = TRACK_T0 + static_cast<std::int64_t>(t_s * 1e9);
    strikes.push_back({time_ns, lat, lon, time_ns + static_cast<std::int64_t>(uniform() * max_delay_s * 1e9)});
  };
  for (const CellScript& cell : cells)
    for (double t = cell.from_min * 60; t < cell.to_min * 60; t += -std::log(uniform()) * 60 / cell.per_min) {
      const double hours = (t - cell.from_min * 60) / 3600;
      add(t, {cell.x_km + cell.vx_kmh * hours + gauss() * cell.spread_km,
              cell.y_km + cell.vy_kmh * hours + gauss() * cell.spread_km});
    }
  if (noise_per_min > 0)
    for (double t = 0; t < 120 * 60; t += -std::log(uniform()) * 60 / noise_per_min) {
      const double r = 150 * std::sqrt(uniform()), a = 2 * 3.14159265358979323846 * uniform();
      add(t, {r * std::cos(a), r * std::sin(a)});
    }
  std::sort(strikes.begin(), strikes.end(),
            [](const TimedStrike& a, const TimedStrike& b) { return a.arrival_ns < b.arrival_ns; });
  return strikes;
}

struct TrackRun {
  std::vector<ApproachWarning> warnings;
  std::vector<StormTracker::Cell> cells;  // at the end
};

TrackRun track(const std::vector<TimedStrike>& strikes, double radius_km = 20) {
  StormTracker tracker({TRACK_LAT, TRACK_LON, radius_km, 150, std::chrono::seconds(1800), std::nullopt});
  TrackRun run;
  for (const TimedStrike& strike : strikes)
    if (tracker.may_take(strike.lat, strike.lon))
      tracker.on_strike(strike.time_ns, strike.lat, strike.lon, strike.arrival_ns, run.warnings);
  run.cells = tracker.cells();
  return run;
}

double minutes_of(std::int64_t time_ns) { return static_cast<double>(time_ns - TRACK_T0) / 60e9; }

TEST(StormTracker, CellsAndTheirWarnings) {
  // A cell from 70 km west at 40 km/h: its centre enters 20 km at 75 min.
  const CellScript coming{-70, 0, 40, 0};
  const struct {
    const char* name;
    std::vector<CellScript> cells;
    double noise_per_min;
    double max_delay_s;
    // The first warning's predicted entry of the centre (minutes), within 3;
    // none when nothing may be warned of.
    std::optional<double> entry_min;
    std::size_t cells_at_end;
  } cases[] = {
      {"one cell coming", {coming}, 0, 0, 75, 1},
      {"its strikes up to 10 s late and out of order", {coming}, 0, 10, 75, 1},
      {"among noise", {coming}, 3, 5, 75, 1},
      {"from the north-east at 70 km/h", {{60, 60, -49.5, -49.5}}, 0, 5, (std::hypot(60, 60) - 20) / 70 * 60, 1},
      {"one cell still", {{-30, 0, 0, 0}}, 0, 5, std::nullopt, 1},
      {"one passing 40 km north", {{-70, 40, 40, 0}}, 0, 5, std::nullopt, 1},
      {"one passing 30 km south, fast", {{-100, -30, 70, 0}}, 0, 5, std::nullopt, 1},
      {"one moving away", {{-30, 0, -40, 0}}, 0, 5, std::nullopt, 1},
      {"noise alone", {}, 5, 5, std::nullopt, 0},
      {"a handful of strikes", {{-40, 0, 40, 0, 3, 0.5}}, 0, 5, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const TrackRun run = track(storm(c.cells, c.noise_per_min, c.max_delay_s));
    EXPECT_EQ(run.cells.size(), c.cells_at_end) << c.name;
    if (!c.entry_min) {
      EXPECT_TRUE(run.warnings.empty()) << c.name << ": warned at " << minutes_of(run.warnings[0].time_ns);
      continue;
    }
    ASSERT_FALSE(run.warnings.empty()) << c.name;
    const ApproachWarning& first = run.warnings.front();
    const double entry = minutes_of(first.time_ns) + first.eta_s / 60;
    EXPECT_NEAR(entry, *c.entry_min, 3) << c.name;
    // Warned well ahead, while the centre was still outside.
    EXPECT_LT(minutes_of(first.time_ns), *c.entry_min - 15) << c.name;
    EXPECT_GT(first.distance_km, 20) << c.name;
    EXPECT_LT(first.closest_km, 20) << c.name;
  }
}

TEST(StormTracker, AWarningTellsWhereTheCellIsAndHowItMoves) {
  const TrackRun run = track(storm({{-70, 0, 40, 0, 3, 20}}));
  ASSERT_FALSE(run.warnings.empty());
  const ApproachWarning& first = run.warnings.front();
  const double minutes = minutes_of(first.time_ns);
  const LocalPlane plane(TRACK_LAT, TRACK_LON);
  const PlanePoint at = plane.to_plane(first.cell_lat, first.cell_lon);
  EXPECT_NEAR(at.x, -70 + 40 * minutes / 60, 2);
  EXPECT_NEAR(at.y, 0, 2);
  EXPECT_NEAR(first.bearing_deg, 270, 5);  // it lies west
  EXPECT_NEAR(first.heading_deg, 90, 8);   // and moves east
  EXPECT_NEAR(first.speed_kmh, 40, 5);
  EXPECT_NEAR(first.strikes_10min, 200, 50);
  EXPECT_EQ(first.trend, RateTrend::Steady);
  EXPECT_NEAR(first.extent_km, 3 * std::sqrt(2.0), 1);
  // Not again and again: only when it is expected 5 minutes earlier.
  for (std::size_t i = 1; i < run.warnings.size(); ++i)
    EXPECT_LE(minutes_of(run.warnings[i].time_ns) + run.warnings[i].eta_s / 60,
              minutes_of(run.warnings[i - 1].time_ns) + run.warnings[i - 1].eta_s / 60 - 5);
}

TEST(StormTracker, ACellIsWarnedOfAgainOnlyOnceItsRestHasPassedOrItComesSooner) {
  const std::vector<TimedStrike> strikes = storm({{-70, 0, 40, 0, 3, 20}});
  const auto warned_at = [&strikes](std::optional<std::chrono::seconds> rest) {
    StormTracker tracker({TRACK_LAT, TRACK_LON, 20, 150, std::chrono::seconds(1800), rest});
    std::vector<ApproachWarning> warnings;
    for (const TimedStrike& strike : strikes)
      tracker.on_strike(strike.time_ns, strike.lat, strike.lon, strike.arrival_ns, warnings);
    std::vector<double> minutes;
    for (const ApproachWarning& warning : warnings) minutes.push_back(minutes_of(warning.time_ns));
    return minutes;
  };
  const std::vector<double> once = warned_at(std::nullopt);
  const std::vector<double> rested = warned_at(std::chrono::seconds(600));
  ASSERT_EQ(once.size(), 1u);
  // Coming from about 45 minutes until it enters at 75: again every 10.
  ASSERT_EQ(rested.size(), 3u);
  EXPECT_DOUBLE_EQ(rested[0], once[0]);
  for (std::size_t i = 1; i < rested.size(); ++i) EXPECT_NEAR(rested[i] - rested[i - 1], 10, 1.01);
}

TEST(StormTracker, AMovedCentreIsWhereWarningsAreDecidedFrom) {
  // A cell passing 25 km north of the centre: warned of only once the
  // centre has moved 10 km north, and told from there.
  const std::vector<TimedStrike> strikes = storm({{-70, 25, 40, 0}});
  EXPECT_TRUE(track(strikes).warnings.empty());
  StormTracker tracker({TRACK_LAT, TRACK_LON, 20, 150, std::chrono::seconds(1800), std::nullopt});
  const LocalPlane plane(TRACK_LAT, TRACK_LON);
  double lat = 0, lon = 0;
  plane.to_globe({0, 10}, lat, lon);
  tracker.move_centre(lat, lon);
  std::vector<ApproachWarning> warnings;
  for (const TimedStrike& strike : strikes)
    if (tracker.may_take(strike.lat, strike.lon))
      tracker.on_strike(strike.time_ns, strike.lat, strike.lon, strike.arrival_ns, warnings);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NEAR(warnings[0].closest_km, 15, 3);
  // Distance and bearing from the new centre, 10 km north of the map's.
  const PlanePoint cell = plane.to_plane(warnings[0].cell_lat, warnings[0].cell_lon);
  EXPECT_NEAR(warnings[0].distance_km, std::hypot(cell.x, cell.y - 10), 0.1);
  EXPECT_NEAR(warnings[0].bearing_deg, std::atan2(cell.x, cell.y - 10) * 180 / 3.14159265358979323846 + 360, 0.5);
}

TEST(StormTracker, SplitsAndMergesKeepTheOlderCellsIdentity) {
  // One cell for 40 minutes, then two parts drifting apart north and south.
  std::vector<CellScript> split{{-60, 0, 20, 0, 3, 20, 0, 40}, {-46.7, 0, 20, 20, 3, 15, 40, 100},
                                {-46.7, 0, 20, -20, 3, 15, 40, 100}};
  const TrackRun parts = track(storm(split));
  ASSERT_EQ(parts.cells.size(), 2u);
  EXPECT_TRUE(parts.cells[0].id == 1 || parts.cells[1].id == 1);
  for (const auto& cell : parts.cells) {
    ASSERT_TRUE(cell.motion);
    EXPECT_NEAR(cell.motion->vx * 3600, 20, 8);
    EXPECT_NEAR(std::abs(cell.motion->vy * 3600), 20, 8);
  }
  EXPECT_LT(parts.cells[0].motion->vy * parts.cells[1].motion->vy, 0);
  // Two cells converging into one that goes on east.
  std::vector<CellScript> merge{{-80, 25, 30, -30, 3, 10, 0, 50}, {-80, -25, 30, 30, 3, 10, 0, 50},
                                {-55, 0, 30, 0, 3, 20, 50, 90}};
  const TrackRun merged = track(storm(merge));
  ASSERT_EQ(merged.cells.size(), 1u);
  EXPECT_LE(merged.cells[0].id, 2u);
}

TEST(StormTracker, TheClockIsTheStrikes) {
  // Replayed with arrivals compressed, the decisions are the same.
  std::vector<TimedStrike> strikes = storm({{-70, 0, 40, 0}}, 0, 5);
  const TrackRun live = track(strikes);
  for (TimedStrike& strike : strikes) strike.arrival_ns = TRACK_T0 + (strike.arrival_ns - TRACK_T0) / 50 + 3600 * NS_PER_S;
  const TrackRun fast = track(strikes);
  ASSERT_FALSE(live.warnings.empty());
  ASSERT_EQ(fast.warnings.size(), live.warnings.size());
  EXPECT_EQ(fast.warnings[0].time_ns, live.warnings[0].time_ns);
  EXPECT_EQ(fast.warnings[0].eta_s, live.warnings[0].eta_s);

  // A strike more than a minute ahead of the caller's clock is dropped, as
  // is one more than a minute behind the tracker's now.
  StormTracker tracker({TRACK_LAT, TRACK_LON, 20, 150, std::chrono::seconds(1800), std::nullopt});
  std::vector<ApproachWarning> none;
  tracker.on_strike(TRACK_T0, TRACK_LAT, TRACK_LON, TRACK_T0, none);
  tracker.on_strike(TRACK_T0 + 61 * NS_PER_S, TRACK_LAT, TRACK_LON, TRACK_T0, none);
  EXPECT_EQ(tracker.now_ns(), TRACK_T0);
  tracker.on_strike(TRACK_T0 + 200 * NS_PER_S, TRACK_LAT, TRACK_LON, TRACK_T0 + 190 * NS_PER_S, none);
  EXPECT_EQ(tracker.now_ns(), TRACK_T0 + 200 * NS_PER_S);
  tracker.on_strike(TRACK_T0 + 139 * NS_PER_S, TRACK_LAT, TRACK_LON, TRACK_T0 + 201 * NS_PER_S, none);
  tracker.on_strike(TRACK_T0 + 150 * NS_PER_S, TRACK_LAT, TRACK_LON, TRACK_T0 + 201 * NS_PER_S, none);
  EXPECT_EQ(tracker.now_ns(), TRACK_T0 + 200 * NS_PER_S);
  // Outside the range nothing is taken, not even the time.
  EXPECT_FALSE(tracker.may_take(TRACK_LAT + 2, TRACK_LON));
  EXPECT_TRUE(tracker.may_take(TRACK_LAT + 1.3, TRACK_LON));
}

}  // namespace
}  // namespace stormlark
