// stormlark-approach: the storm tracker over recorded strikes. Reads strike
// records in the feed's JSON form, one per line, from standard input, and
// writes one JSON line per approach warning to standard output.

#include "storm_tracker.hpp"
#include "strike_message.hpp"
#include "tool_clock.hpp"
#include "warning_line.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <string>

// Handles one record at a time: parse, judge the time, drop what is out of range, feed the
// tracker, and collect its warnings as text. A record that does not parse is reported on standard
// error and skipped, without ending the run.
int main(int argc, char** argv) {
  using namespace stormlark;
  CLI::App app{"Reads strike records (the feed's JSON, one per line) from standard input and writes one JSON\n"
               "line per storm cell expected to reach the radius within the horizon.",
               "stormlark-approach"};
  TrackerSettings settings;
  double horizon_min = 30;
  app.add_option("-a,--center-lat", settings.center_lat, "latitude of the centre, degrees")
      ->required()
      ->check(CLI::Range(-90.0, 90.0));
  app.add_option("-o,--center-lon", settings.center_lon, "longitude of the centre, degrees")
      ->required()
      ->check(CLI::Range(-180.0, 180.0));
  app.add_option("--radius-km", settings.radius_km, "alert radius, km")->required()->check(CLI::Range(0.1, 1000.0));
  app.add_option("--horizon", horizon_min, "how far ahead to warn, minutes")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 240.0));
  app.add_option("--range", settings.range_km, "watch range around the centre, km")
      ->capture_default_str()
      ->check(CLI::Range(10.0, 1000.0));
  // Returns from main here on bad arguments or a request for help.
  CLI11_PARSE(app, argc, argv);
  // Rounded to whole seconds, so a horizon of 1.5 minutes becomes 90 s.
  settings.horizon = std::chrono::seconds(std::lround(horizon_min * 60));
  // The watch range never ends inside the alert radius: a radius of 300 with a range of 100
  // watches 300 km.
  if (settings.range_km < settings.radius_km) settings.range_km = settings.radius_km;

  std::ios::sync_with_stdio(false);
  StormTracker tracker(settings);
  ToolClock clock;
  StrikeMessage strike;
  std::vector<ApproachWarning> warnings;
  std::string line;
  std::string out;
  for (std::uint64_t number = 1; std::getline(std::cin, line); ++number) {
    if (auto parsed = parse_strike_message_into(line, strike); !parsed) {
      fmt::print(stderr, "Skipping line {}: {}\n", number, parsed.error().message);
      continue;
    }
    const double lat = strike.lat + static_cast<double>(strike.latc);
    const double lon = strike.lon + static_cast<double>(strike.lonc);
    // Judged before the range check, so that distant strikes move the clock on too.
    const std::int64_t now = clock.judge(strike.time, strike.delay);
    if (!tracker.may_take(lat, lon)) continue;
    tracker.on_strike(strike.time, lat, lon, now, warnings);
    for (const ApproachWarning& warning : warnings) out += warning_line(warning);
    warnings.clear();
    // Output goes out in blocks of just over 64 KiB, so a reader on a pipe may see a warning only
    // when the input ends.
    if (out.size() > 1 << 16) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The exit status is 1 when the final flush fails.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
