#pragma once
// The notifier's command line: its settings, and what else a command line
// can ask for.

#include "evaluation.hpp"
#include "program_version.hpp"

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace stormlark {


// The notifier's settings, taken from the command line alone.
struct Args {
  double center_lat = 0;
  double center_lon = 0;
  double delta = 1.5;
  bool delta_from_radius = false;  // sized for --radius-km, no --delta given
  std::string ntfy_topic;
  bool detector_fetch = false;
  std::vector<std::string> langs{"en"};
  std::int32_t priority = 3;
  // The opt-in alert policy; none of it is on by default.
  std::optional<double> radius_km;
  std::optional<std::chrono::milliseconds> cooldown;
  std::optional<double> all_clear_minutes;
  // Warnings of storm cells on their way (opt-in; needs --radius-km).
  bool approach = false;
  double approach_range_km = 150;
  double approach_horizon_min = 30;
};

// The square (and circle) the command line watches.
WatchedArea watched_area(const Args& args);

// --help or --version: the text for standard output, after which the
// program ends with status 0.
struct PrintAndExit {
  std::string text;
};

// A usage error: the whole message for standard error (the fault, then a
// pointer to --help), after which the program ends with status 2.
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<Args, PrintAndExit, UsageError>;

// Reads the process arguments; prints nothing. A single-valued option given
// more than once keeps its last value.
CommandLine parse_args(int argc, const char* const* argv);

// The warning for a --radius-km circle that the --delta square given with
// it cuts (strikes in the cut parts are never seen), with its line end;
// none when the square holds the circle.
std::optional<std::string> circle_cut_warning(const Args& args);

// The letters and long names (without dashes) of an option, written as the
// option table writes them: "-a,--center-lat".
struct OptionNames {
  std::string letters;
  std::vector<std::string> long_names;
};
OptionNames split_option_names(std::string_view names);

// Decimal only: optional sign, digits, point, exponent, or nan/inf/infinity
// in any case. Hexadecimal forms are refused; a magnitude beyond the double
// range rounds to infinity or zero as IEEE arithmetic does.
common::Result<double> parse_decimal_double(std::string_view text);

// Optional sign and decimal digits (leading zeros allowed), within int32.
common::Result<std::int32_t> parse_decimal_int32(std::string_view text);

// Every comma splits; empty pieces stay.
std::vector<std::string> split_at_commas(std::string_view text);

}  // namespace stormlark
