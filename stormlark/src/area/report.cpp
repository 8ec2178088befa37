#include "report.hpp"

#include "common/number_format.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <iterator>
#include <string_view>

namespace stormlark {

common::Result<void> print_status_line(Console& console, double delay, std::int64_t offset_ms) {
  // No line end: the carriage return lets the next status line overwrite this
  // one, and the six blanks cover what a longer previous line left behind.
  // Formatted on the stack: this runs for almost every frame of the feed.
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), FMT_COMPILE("\rDelay: {}ms, offset to now: {}ms      "),
                 common::format_plain(delay), offset_ms);
  if (auto written = console.write(std::string_view(line.data(), line.size())); !written) return written;
  return console.flush();
}

common::Result<void> print_strike_report(Console& console, const StrikeMessage& strike,
                                         const StrikeEvaluation& evaluation, const std::string& place) {
  return console.write(fmt::format(
      "Delay: {}ms, offset to now: {}ms, status: {}, region: {} | \n"
      " Strike at: {}, {} | Distance to you: {} km | Location: {}\n",
      common::format_plain(strike.delay), evaluation.offset_ms, strike.status, strike.region,
      common::format_plain(evaluation.strike_lon), common::format_plain(evaluation.strike_lat),
      common::format_fixed(evaluation.distance_km.value(), 2), place));
}

common::Result<std::vector<std::string>> list_used_detectors(Console& console, const std::vector<Sig>& sig,
                                                             const DetectorFile& catalogue) {
  std::vector<std::string> lines = describe_used_detectors(catalogue, sig);
  std::string block = "Used detectors:\n";
  for (const std::string& line : lines) block += " " + line + "\n";
  if (auto written = console.write(block); !written) return written.error();
  return lines;
}

}  // namespace stormlark
