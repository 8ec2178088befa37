#include "centre_fix.hpp"

#include <gtest/gtest.h>

#include <string>

namespace stormlark {
namespace {

TEST(ReadCentreFix, DeviceTrackersAndPlainPositionsOthersSayWhyNot) {
  const struct {
    const char* payload;
    double lat, lon;
    std::string error;  // empty when taken
  } cases[] = {
      {R"({"latitude":57.01234,"longitude":24.56789,"gps_accuracy":12,"source_type":"gps"})", 57.01234, 24.56789, ""},
      {R"({"lat":-33.9,"lon":18})", -33.9, 18, ""},
      {R"({"latitude":57,"longitude":24,"gps_accuracy":1000})", 57, 24, ""},
      {R"({"latitude":57,"longitude":24,"gps_accuracy":1500})", 0, 0, "GPS accuracy 1500 m"},
      {R"({"latitude":95,"longitude":24})", 0, 0, "latitude 95 out of range"},
      {R"({"latitude":57,"longitude":-180.5})", 0, 0, "longitude -180.5 out of range"},
      {R"({"latitude":"57","longitude":"24"})", 0, 0, "no latitude and longitude"},
      {R"({"latitude":57})", 0, 0, "no latitude and longitude"},
      {R"({"latitude":1e999,"longitude":24})", 0, 0, "not JSON"},  // no number JSON can hold
      {R"([57,24])", 0, 0, "not a JSON object"},
      {"home", 0, 0, "not JSON"},
      {"", 0, 0, "not JSON"},
  };
  for (const auto& c : cases) {
    const auto fix = read_centre_fix(c.payload);
    if (!c.error.empty()) {
      ASSERT_FALSE(fix) << c.payload;
      EXPECT_EQ(fix.error().message, c.error) << c.payload;
      continue;
    }
    ASSERT_TRUE(fix) << c.payload << ": " << fix.error().message;
    EXPECT_EQ(fix->lat, c.lat);
    EXPECT_EQ(fix->lon, c.lon);
  }
}

}  // namespace
}  // namespace stormlark
