#include "place_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace stormlark {
namespace {

TEST(PlaceCache, PositionsShareANameWithinAHundredthOfADegree) {
  PlaceCache cache;
  cache.store(56.9512, 24.1049, "Riga");
  struct Case {
    double lat, lon;
    bool hit;
  };
  const Case cases[] = {
      {56.9512, 24.1049, true},
      {56.9549, 24.0951, true},   // same rounded cell 56.95, 24.10
      {56.9551, 24.1049, false},  // rounds to 56.96
      {56.9512, 24.1051, false},  // rounds to 24.11
      {-56.9512, 24.1049, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cache.find(c.lat, c.lon).has_value(), c.hit) << c.lat << ", " << c.lon;
  EXPECT_EQ(cache.find(56.95, 24.1).value_or(""), "Riga");
}

TEST(PlaceCache, DropsTheLeastRecentlyUsedWhenFull) {
  PlaceCache cache(2);
  cache.store(1, 1, "a");
  cache.store(2, 2, "b");
  EXPECT_TRUE(cache.find(1, 1));  // now "b" is the least recently used
  cache.store(3, 3, "c");
  EXPECT_TRUE(cache.find(1, 1));
  EXPECT_FALSE(cache.find(2, 2));
  EXPECT_TRUE(cache.find(3, 3));
  cache.store(3, 3, "c2");  // a new name for a known cell takes no more room
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(3, 3).value_or(""), "c2");
}

TEST(PlaceCache, PositionsOffTheGlobeAreNeverCached) {
  PlaceCache cache;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  cache.store(nan, 1, "x");
  cache.store(1e300, 1, "x");
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.find(nan, 1));
}

}  // namespace
}  // namespace stormlark
