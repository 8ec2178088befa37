#pragma once
// The notifier's settings, taken from the command line alone.

#include <cstdint>
#include <string>
#include <vector>

namespace stormlark {

struct Args {
  double center_lat = 0;
  double center_lon = 0;
  double delta = 1.5;
  std::string ntfy_topic;
  bool detector_fetch = false;
  std::vector<std::string> langs{"en"};
  std::int32_t priority = 3;
};

// Parses the process arguments. Usage errors exit with status 2, help and
// version print to standard output and exit with status 0.
Args parse_args(int argc, const char* const* argv);

}  // namespace stormlark
