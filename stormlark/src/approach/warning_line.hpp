#pragma once
// A warning as one compact JSON line, as the offline tool writes it.

#include "storm_tracker.hpp"

#include <string>

namespace stormlark {

// {"cell":3,"time":1700000000123456789,"cell_lat":57.12345,"cell_lon":23.54321,
//  "distance_km":48.20,"bearing_deg":291.4,"speed_kmh":42.3,"heading_deg":95.0,
//  "eta_s":1260,"closest_km":4.10,"strikes_10min":120,"trend":"increasing",
//  "extent_km":3.20}
std::string warning_line(const ApproachWarning& warning);

const char* trend_name(RateTrend trend);

}  // namespace stormlark
