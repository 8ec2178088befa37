#include "utc_time_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace stormlark {
namespace {

TEST(Iso8601Utc, WritesMillisecondsAndFloorsBeforeTheEpoch) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'123'456'789, "2023-11-14T22:13:20.123Z"},
      {1'700'000'000'999'999'999, "2023-11-14T22:13:20.999Z"},  // floors, never rounds up to the next second
      {951'782'400'000'000'000, "2000-02-29T00:00:00.000Z"},     // a leap day
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1'500'000'000, "1969-12-31T23:59:58.500Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso8601_utc(c.ns), c.text) << c.ns;
}

}  // namespace
}  // namespace stormlark

namespace stormlark {
namespace {

TEST(UtcClockTime, TheSecondOfTheDay) {
  EXPECT_EQ(utc_clock_time(1'717'254'245'999'000'000), "15:04:05");  // 2024-06-01, not rounded up
  EXPECT_EQ(utc_clock_time(-1), "23:59:59");
}

}  // namespace
}  // namespace stormlark
