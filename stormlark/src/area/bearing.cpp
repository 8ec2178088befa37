/*
 * Turns two positions into a direction in two independent steps: a spherical bearing in degrees,
 * then the name of the sector that holds it.
 */
#include "bearing.hpp"

#include "evaluation.hpp"

#include <array>
#include <cmath>

namespace stormlark {

double initial_bearing_deg(double center_lat, double center_lon, double strike_lat, double strike_lon) {
  const double lat1 = center_lat * DEG_TO_RAD;
  const double lat2 = strike_lat * DEG_TO_RAD;
  const double d_lon = (strike_lon - center_lon) * DEG_TO_RAD;
  const double y = std::sin(d_lon) * std::cos(lat2);
  const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(d_lon);
  const double degrees = std::atan2(y, x) / DEG_TO_RAD;
  // atan2 gives (-180, 180]; fmod keeps a -0 or a rounding to 360 in range.
  const double bearing = std::fmod(degrees + 360.0, 360.0);
  return bearing >= 360.0 ? 0.0 : bearing;
}

std::string_view compass_point(double bearing_deg) {
  static constexpr std::array<std::string_view, 16> POINTS{
      "N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
  // NaN and infinities have no sector, and casting them to an index would be undefined.
  if (!std::isfinite(bearing_deg)) return POINTS[0];
  const double turns = std::fmod(bearing_deg, 360.0);
  const double positive = turns < 0 ? turns + 360.0 : turns;
  // Half a sector is added so that each is centred on its point: 348.75 gives 360 / 22.5 = 16,
  // which the modulo wraps to 0, N.
  const auto sector = static_cast<std::size_t>(std::floor((positive + 11.25) / 22.5)) % POINTS.size();
  return POINTS[sector];
}

}  // namespace stormlark
