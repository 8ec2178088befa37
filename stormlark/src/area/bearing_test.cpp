/*
 * Checks bearings against known directions and the ends of their range, and compass names at the
 * sector borders.
 */
#include "bearing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace stormlark {
namespace {

TEST(InitialBearing, PointsFromTheCentreTowardsTheStrike) {
  struct Case {
    const char* name;
    double center_lat, center_lon, strike_lat, strike_lon;
    double degrees;
  };
  // Crossing the antimeridian needs no special case: the longitude difference is -359 degrees,
  // whose sine and cosine equal those of 1 degree. At the centre both arguments of atan2 are 0,
  // which gives 0.
  const Case cases[] = {
      {"due north", 56.95, 24.1, 57.95, 24.1, 0},
      {"due south", 56.95, 24.1, 55.95, 24.1, 180},
      {"east on the equator", 0, 0, 0, 1, 90},
      {"west on the equator", 0, 0, 0, -1, 270},
      {"north-east on the equator", 0, 0, 1, 1, 44.99563645534488},
      // Away from the equator a great circle to a point due east leaves
      // the centre a little north of east.
      {"east of Riga", 56.95, 24.1, 56.95, 25.1, 89.58089935502323},
      {"across the antimeridian, east", 0, 179.5, 0, -179.5, 90},
      {"at the centre", 56.95, 24.1, 56.95, 24.1, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(initial_bearing_deg(c.center_lat, c.center_lon, c.strike_lat, c.strike_lon), c.degrees, 1e-9)
        << c.name;
}

TEST(InitialBearing, StaysBelow360) {
  // A hair west of north must not come out as 360.
  const double bearing = initial_bearing_deg(0, 0, 1, -1e-15);
  // The raw angle is about -5.7e-14 degrees, roughly the spacing of doubles near 360, so adding
  // 360 lands at the very top of the range.
  EXPECT_GE(bearing, 0);
  EXPECT_LT(bearing, 360);
}

TEST(CompassPoint, NamesTheSectorCentredOnEachPoint) {
  struct Case {
    double degrees;
    const char* point;
  };
  // A border belongs to the next point clockwise, so 11.24 is N and 11.25 is NNE. Bearings outside
  // [0, 360) are wrapped first: -90 becomes 270, W.
  const Case cases[] = {
      {0, "N"},       {11.24, "N"},    {11.25, "NNE"}, {22.5, "NNE"},   {45, "NE"},     {67.5, "ENE"},
      {90, "E"},      {112.5, "ESE"},  {135, "SE"},    {157.5, "SSE"},  {180, "S"},     {202.5, "SSW"},
      {225, "SW"},    {247.5, "WSW"},  {270, "W"},     {292.5, "WNW"},  {315, "NW"},    {337.5, "NNW"},
      {348.74, "NNW"}, {348.75, "N"},  {359.99, "N"},  {360, "N"},      {-90, "W"},     {720 + 45, "NE"},
      {std::numeric_limits<double>::quiet_NaN(), "N"},
  };
  for (const Case& c : cases) EXPECT_EQ(compass_point(c.degrees), c.point) << c.degrees;
}

}  // namespace
}  // namespace stormlark
