/*
 * Formats one warning as a line of JSON or as a plain sentence, each ending in its own newline and
 * sharing the trend's word.
 */
#include "warning_line.hpp"

#include "bearing.hpp"

#include "common/number_format.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <cmath>

namespace stormlark {

const char* trend_name(RateTrend trend) {
  switch (trend) {
    case RateTrend::Decreasing: return "decreasing";
    case RateTrend::Steady: return "steady";
    case RateTrend::Increasing: return "increasing";
  }
  // Reached only by a value outside the enumerators, which an enum class can hold.
  return "steady";
}

std::string warning_line(const ApproachWarning& w) {
  // Doubled braces print as single ones. The ETA is rounded first because {:.0f} takes halves to
  // even: 2.5 would print as 2, not 3.
  return fmt::format(
      "{{\"cell\":{},\"time\":{},\"cell_lat\":{:.5f},\"cell_lon\":{:.5f},\"distance_km\":{:.2f},"
      "\"bearing_deg\":{:.1f},\"speed_kmh\":{:.1f},\"heading_deg\":{:.1f},\"eta_s\":{:.0f},\"closest_km\":{:.2f},"
      "\"strikes_10min\":{},\"trend\":\"{}\",\"extent_km\":{:.2f}}}\n",
      w.cell, w.time_ns, w.cell_lat, w.cell_lon, w.distance_km, w.bearing_deg, w.speed_kmh, w.heading_deg,
      std::round(w.eta_s), w.closest_km, w.strikes_10min, trend_name(w.trend), w.extent_km);
}

std::string approach_console_line(const ApproachWarning& w, double radius_km) {
  // Never below one minute: 20 s rounds to 0 and is raised to 1, while 100 s gives 2.
  const double minutes = std::max(1.0, std::round(w.eta_s / 60));
  return fmt::format(
      "Storm approaching: cell {}, {:.0f} km {}, moving {} at {:.0f} km/h, expected within {} km in about {:.0f} min, "
      "{} strikes in the last 10 min, {}\n",
      w.cell, w.distance_km, compass_point(w.bearing_deg), compass_point(w.heading_deg), w.speed_kmh,
      common::format_plain(radius_km), minutes, w.strikes_10min, trend_name(w.trend));
}

}  // namespace stormlark
