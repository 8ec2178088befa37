#include "centre_move.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

TEST(CentreMove, JitterIsNoMoveALongMoveLeavesTheStormAndTheAreaKeepsItsSize) {
  const WatchedArea sized{56.95, 24.1, covering_delta(56.95, 20), 20.0, true};
  const WatchedArea square{56.95, 24.1, 0.5, 20.0, false};
  const struct {
    double lat, lon;
    CentreMove move;
  } cases[] = {
      {56.9504, 24.1002, CentreMove::Ignored},  // 50 m
      {56.951, 24.1, CentreMove::Moved},        // 110 m
      {56.99, 24.1, CentreMove::Moved},         // 4.4 km
      {57.0, 24.1, CentreMove::LeftStorm},      // 5.6 km
      {-33.9, 18.4, CentreMove::LeftStorm},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_centre_move(sized, c.lat, c.lon), c.move) << c.lat;

  // A square sized for the radius is sized again for the new latitude (it
  // widens in longitude further north); a --delta square keeps its width.
  const WatchedArea north = moved_area(sized, 66.5, 25.7);
  EXPECT_EQ(north.center_lat, 66.5);
  EXPECT_EQ(north.center_lon, 25.7);
  EXPECT_EQ(north.radius_km, std::optional<double>(20));
  EXPECT_EQ(north.delta, covering_delta(66.5, 20));
  EXPECT_GT(north.delta, sized.delta);
  EXPECT_EQ(moved_area(square, 66.5, 25.7).delta, 0.5);
}

}  // namespace
}  // namespace stormlark
