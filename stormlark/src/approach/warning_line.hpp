#pragma once
// A warning as one compact JSON line, as the offline tool writes it, and as
// the notifier's console tells it.

#include "storm_tracker.hpp"

#include <string>

namespace stormlark {

// {"cell":3,"time":1700000000123456789,"cell_lat":57.12345,"cell_lon":23.54321,
//  "distance_km":48.20,"bearing_deg":291.4,"speed_kmh":42.3,"heading_deg":95.0,
//  "eta_s":1260,"closest_km":4.10,"strikes_10min":120,"trend":"increasing",
//  "extent_km":3.20}
std::string warning_line(const ApproachWarning& warning);

const char* trend_name(RateTrend trend);

// The notifier's console line for a warning, ending in a line break:
// "Storm approaching: cell 3, 38 km W, moving E at 42 km/h, expected within
// 25 km in about 20 min, 120 strikes in the last 10 min, increasing".
std::string approach_console_line(const ApproachWarning& warning, double radius_km);

}  // namespace stormlark
