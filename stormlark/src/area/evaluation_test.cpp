/*
 * Tests the distance formula, the area decision, the time offset and the sizing of the square.
 * Most tests build an area, a strike and a clock with the small helpers below and pass them to
 * evaluate_strike_at, so no result depends on the real time. Many comparisons are exact on
 * doubles, so a change in the order of arithmetic can fail them.
 */
#include "evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace stormlark {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Seconds and nanoseconds are added as integers, so large times keep their last digits, which a
// double would lose.
system_clock::time_point clock_at(std::int64_t seconds, std::int64_t nanos) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

// Leaves radius_km unset, so the square alone decides unless a test sets a radius afterwards.
WatchedArea area(double center_lat, double center_lon, double delta) {
  WatchedArea args;
  args.center_lat = center_lat;
  args.center_lon = center_lon;
  args.delta = delta;
  return args;
}

// The corrections are whole degrees, latitude before longitude, and are zero unless a test gives
// them.
StrikeMessage strike_at(double lat, double lon, std::int64_t latc = 0, std::int64_t lonc = 0) {
  StrikeMessage strike;
  strike.lat = lat;
  strike.lon = lon;
  strike.latc = latc;
  strike.lonc = lonc;
  return strike;
}

TEST(HaversineKm, GivesTheKnownDistancesToTheLastBit) {
  struct Case {
    double center_lat, center_lon, strike_lat, strike_lon, km;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 111.19492664455873},
      {0, 0, 0, 1, 111.19492664455873},
      {56.95, 24.1, 57.0, 24.2, 8.22414214881905},
      {56.95, 24.1, 56.95, 24.1, 0},
  };
  for (const Case& c : cases) {
    // Exact equality on purpose: regrouping the products in haversine_km could change the last bit
    // and fail here.
    EXPECT_EQ(haversine_km(c.center_lat, c.center_lon, c.strike_lat, c.strike_lon), c.km)
        << c.center_lat << "," << c.center_lon << " -> " << c.strike_lat << "," << c.strike_lon;
  }
}

TEST(EvaluateStrike, DecidesTheSquareWithInclusiveBordersAndNoWrap) {
  struct Case {
    const char* name;
    WatchedArea args;
    StrikeMessage strike;
    bool in_area;
  };
  // The borders are inclusive, so nextafter, the very next double, is the closest position that
  // must fall outside. Around 179.5 with delta 1 the eastern bound is 180.5, not -179.5, so a
  // strike at -179.9 is outside although only 0.6 degrees away. In the last case the longitude
  // becomes 0.5 - 1 = -0.5, below the western bound of 0.25.
  const Case cases[] = {
      {"centre", area(56.95, 24.1, 1.5), strike_at(56.95, 24.1), true},
      {"north border", area(10, 20, 1), strike_at(11, 20), true},
      {"south border", area(10, 20, 1), strike_at(9, 20), true},
      {"east border", area(10, 20, 1), strike_at(10, 21), true},
      {"west border", area(10, 20, 1), strike_at(10, 19), true},
      {"just north", area(10, 20, 1), strike_at(std::nextafter(11.0, 12.0), 20), false},
      {"just east", area(10, 20, 1), strike_at(10, std::nextafter(21.0, 22.0)), false},
      {"zero delta at centre", area(10, 20, 0), strike_at(10, 20), true},
      {"zero delta off centre", area(10, 20, 0), strike_at(10, std::nextafter(20.0, 21.0)), false},
      {"negative delta at centre", area(10, 20, -1), strike_at(10, 20), false},
      {"across the antimeridian", area(0, 179.5, 1), strike_at(0, -179.9), false},
      {"NaN strike", area(0, 0, 1), strike_at(NaN, 0), false},
      {"NaN centre", area(NaN, 0, 1), strike_at(0, 0), false},
      {"NaN delta", area(0, 0, NaN), strike_at(0, 0), false},
      {"infinite delta", area(0, 0, INFINITY), strike_at(-80, 170), true},
      {"correction moves it in", area(1.5, 0, 0), strike_at(0.5, 0, 1, 0), true},
      {"correction moves it out", area(0.5, 0.5, 0.25), strike_at(0.5, 0.5, 0, -1), false},
  };
  for (const Case& c : cases) {
    auto evaluation = evaluate_strike_at(c.strike, c.args, clock_at(1'700'000'000, 0));
    ASSERT_TRUE(evaluation) << c.name;
    EXPECT_EQ(evaluation->in_area, c.in_area) << c.name;
    // The distance must be present exactly when the strike is inside.
    EXPECT_EQ(evaluation->distance_km.has_value(), c.in_area) << c.name;
  }
}

TEST(EvaluateStrike, UsesTheCorrectedPositionEverywhere) {
  // Zero delta demands an exact hit: 0.5 + 1 = 1.5 and 0.25 - 2 = -1.75, all values a double holds
  // exactly. Using the uncorrected position at any step would put the strike outside or give a
  // distance other than 0.
  auto evaluation = evaluate_strike_at(strike_at(0.5, 0.25, 1, -2), area(1.5, -1.75, 0), clock_at(0, 0));
  ASSERT_TRUE(evaluation);
  EXPECT_EQ(evaluation->strike_lat, 1.5);
  EXPECT_EQ(evaluation->strike_lon, -1.75);
  EXPECT_TRUE(evaluation->in_area);
  EXPECT_EQ(evaluation->distance_km, 0.0);

  auto riga = evaluate_strike_at(strike_at(0.0, 0.2, 57, 24), area(56.95, 24.1, 1.5), clock_at(0, 0));
  ASSERT_TRUE(riga);
  // 0.2 + 24 has to round to the same double as 24.2, or the exact distance comparison below could
  // differ too.
  EXPECT_EQ(riga->strike_lon, 24.2);
  EXPECT_EQ(riga->distance_km, haversine_km(56.95, 24.1, 57.0, 24.2));
}

TEST(EvaluateStrike, MeasuresTheOffsetToTheGivenClock) {
  struct Case {
    std::int64_t time_ns, clock_s, clock_ns, offset_ms;
  };
  // In the first case the strike is cut to ...000123 ms and the clock stands at ...001500 ms,
  // which leaves 1377. For -1.5 ms the strike becomes -1 and the offset 0 - (-1) = 1; rounding
  // down would give 2.
  const Case cases[] = {
      {1'700'000'000'123'456'789, 1'700'000'001, 500'000'000, 1377},
      {1'700'000'002'000'000'000, 1'700'000'001, 750'000'000, -250},  // strike ahead of the clock
      {-1'500'000, 0, 0, 1},                                           // -1.5 ms truncates to -1
      {0, 0, 999'999, 0},                                              // sub-millisecond clock part drops
  };
  for (const Case& c : cases) {
    StrikeMessage strike = strike_at(0, 0);
    strike.time = c.time_ns;
    auto evaluation = evaluate_strike_at(strike, area(0, 0, 1), clock_at(c.clock_s, c.clock_ns));
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->offset_ms, c.offset_ms) << c.time_ns;
  }
}

TEST(EvaluateStrike, RefusesAClockBeforeTheEpoch) {
  // One nanosecond before 1970 is the latest time that must be refused; the epoch itself is
  // accepted in the tests above.
  auto evaluation = evaluate_strike_at(strike_at(0, 0), area(0, 0, 1), clock_at(0, -1));
  ASSERT_FALSE(evaluation);
  EXPECT_EQ(evaluation.error().message, "Time went backwards");
}

TEST(RadiusKm, ACircleInsideTheSquare) {
  struct Case {
    double strike_lat, strike_lon;
    bool inside;
  };
  // Centre 56.95, 24.1, radius 25 km; the square (1.5 degrees) is far wider.
  const Case cases[] = {
      {56.95, 24.1, true},
      {57.1740, 24.1, true},    // 24.9 km north
      {57.1760, 24.1, false},   // 25.1 km north
      {56.95, 24.5100, true},   // 24.9 km east
      {56.95, 24.5150, false},  // 25.2 km east
      {58.0, 25.0, false},      // inside the square, outside the circle
      {NaN, 24.1, false},
  };
  // With this radius a strike must pass both tests. The one at 58.0, 25.0 is 1.05 degrees north
  // and 0.9 east, so it passes the square and only the circle rejects it.
  WatchedArea args = area(56.95, 24.1, 1.5);
  args.radius_km = 25;
  for (const Case& c : cases) {
    auto evaluation = evaluate_strike_at(strike_at(c.strike_lat, c.strike_lon), args, clock_at(1, 0));
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->in_area, c.inside) << c.strike_lat << ", " << c.strike_lon;
    EXPECT_EQ(evaluation->distance_km.has_value(), c.inside);
    if (c.inside) {
      EXPECT_LE(*evaluation->distance_km, 25);
    }
  }
}

TEST(RadiusKm, CoveringDeltaHoldsTheWholeCircle) {
  struct Case {
    double center_lat, radius_km;
  };
  // None of these circles reaches a pole, though some come close: 60 degrees plus 3000 km, about
  // 27 degrees, ends near 87. The negative latitude checks that the hemisphere makes no
  // difference.
  const Case cases[] = {{56.95, 25}, {0, 100}, {-33.9, 5}, {80, 300}, {89.9, 1}, {60, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.center_lat << " " << c.radius_km);
    const double delta = covering_delta(c.center_lat, c.radius_km);
    // Every point on the circle (walked round in small steps) lies in the square.
    double widest_lon = 0;
    // 3600 steps of 0.1 degrees make one full turn.
    for (int step = 0; step < 3600; ++step) {
      const double bearing = step * 0.1 * DEG_TO_RAD;
      const double r = c.radius_km / EARTH_RADIUS_KM;
      const double lat1 = c.center_lat * DEG_TO_RAD;
      // The standard formula for the point at angular distance r along this bearing. dlon is
      // measured from the centre's own meridian, so it compares directly with delta.
      const double lat2 = std::asin(std::sin(lat1) * std::cos(r) + std::cos(lat1) * std::sin(r) * std::cos(bearing));
      const double dlon = std::atan2(std::sin(bearing) * std::sin(r) * std::cos(lat1),
                                     std::cos(r) - std::sin(lat1) * std::sin(lat2));
      EXPECT_LE(std::fabs(lat2 / DEG_TO_RAD - c.center_lat), delta);
      EXPECT_LE(std::fabs(dlon / DEG_TO_RAD), delta);
      widest_lon = std::max(widest_lon, std::fabs(dlon / DEG_TO_RAD));
    }
    // ... and the square is not much wider than it must be.
    if (delta < 360) {
      // The walk can step over the widest point and find slightly too little, and covering_delta
      // adds a hair of its own; a thousandth leaves room for both.
      EXPECT_LT(delta, std::max(widest_lon, c.radius_km / EARTH_RADIUS_KM / DEG_TO_RAD) * 1.001);
    }
  }
  // 700 km is about 6.3 degrees, and 85 + 6.3 passes 90.
  EXPECT_EQ(covering_delta(85, 700), 360);  // reaches the pole
}

}  // namespace
}  // namespace stormlark
