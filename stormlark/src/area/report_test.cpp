#include "report.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace stormlark {
namespace {

// Runs `print` against a Console on a temporary file and gives back the bytes
// that reached the file, so buffering mistakes show as missing output.
std::string console_bytes(const std::function<void(Console&)>& print) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  int fd = ::fileno(file);
  {
    Console console(fd);
    print(console);
  }
  std::string out;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  std::fclose(file);
  return out;
}

TEST(PrintStatusLine, WritesTheWholeLineWithoutALineEnd) {
  struct Case {
    double delay;
    std::int64_t offset_ms;
    std::string bytes;
  };
  const Case cases[] = {
      {2.5, 3120, "\rDelay: 2.5ms, offset to now: 3120ms      "},
      {3.0, -250, "\rDelay: 3ms, offset to now: -250ms      "},
      {0.0000001, 0, "\rDelay: 0.0000001ms, offset to now: 0ms      "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_bytes([&](Console& console) { EXPECT_TRUE(print_status_line(console, c.delay, c.offset_ms)); }),
              c.bytes);
  }
}

TEST(PrintStrikeReport, WritesTwoLinesLongitudeFirst) {
  struct Case {
    double delay;
    std::int64_t offset_ms, status, region;
    double strike_lon, strike_lat, distance_km;
    std::string place, bytes;
  };
  const Case cases[] = {
      {2.5, 3120, 0, 1, 24.2, 57.0, 8.22414214881905, "Riga",
       "Delay: 2.5ms, offset to now: 3120ms, status: 0, region: 1 | \n"
       " Strike at: 24.2, 57 | Distance to you: 8.22 km | Location: Riga\n"},
      {3.0, -250, -2, 12, -0.0, -33.9, 0, "Unknown",
       "Delay: 3ms, offset to now: -250ms, status: -2, region: 12 | \n"
       " Strike at: -0, -33.9 | Distance to you: 0.00 km | Location: Unknown\n"},
      {1, 0, 0, 0, 1, 2, 0.125, "Rīga, Latvija",
       "Delay: 1ms, offset to now: 0ms, status: 0, region: 0 | \n"
       " Strike at: 1, 2 | Distance to you: 0.12 km | Location: Rīga, Latvija\n"},
  };
  for (const Case& c : cases) {
    StrikeMessage strike;
    strike.delay = c.delay;
    strike.status = c.status;
    strike.region = c.region;
    StrikeEvaluation evaluation;
    evaluation.offset_ms = c.offset_ms;
    evaluation.strike_lon = c.strike_lon;
    evaluation.strike_lat = c.strike_lat;
    evaluation.in_area = true;
    evaluation.distance_km = c.distance_km;
    EXPECT_EQ(console_bytes([&](Console& console) {
                EXPECT_TRUE(print_strike_report(console, strike, evaluation, c.place));
              }),
              c.bytes);
  }
}

Feature station(std::int32_t number, const char* city, const char* status) {
  Feature feature;
  feature.properties.station = number;
  feature.properties.city = city;
  feature.properties.status = status;
  feature.properties.generation = "10";
  return feature;
}

TEST(ListUsedDetectors, PrintsEachLineWithOneBlankAndGivesItWithout) {
  DetectorFile catalogue;
  catalogue.features = {station(12, "Riga", "Active"), station(5, "Vilnius", "Offline")};
  std::vector<Sig> sig(3);
  sig[0].sta = 5;
  sig[1].sta = 99;
  sig[2].sta = 12;
  std::vector<std::string> lines;
  const std::string printed =
      console_bytes([&](Console& console) { lines = list_used_detectors(console, sig, catalogue).value(); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("City: Vilnius, Status: Offline")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("City: Riga, Status: Active")) << lines[1];
  EXPECT_EQ(printed, "Used detectors:\n " + lines[0] + "\n " + lines[1] + "\n");
}

TEST(ListUsedDetectors, PrintsTheHeadingEvenWithoutStations) {
  std::vector<std::string> lines;
  EXPECT_EQ(console_bytes([&](Console& console) { lines = list_used_detectors(console, {}, DetectorFile{}).value(); }),
            "Used detectors:\n");
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace stormlark
