/*
 * Decides whether a strike falls in the watched area and how far it lies from the centre.
 * evaluate_strike supplies the current time to evaluate_strike_at, which corrects the position,
 * tests the square first and measures the distance only for strikes inside it. covering_delta
 * sizes a square so that this first test cuts nothing off the circle.
 */
#include "evaluation.hpp"

#include <algorithm>
#include <cmath>

namespace stormlark {

namespace {

// Inclusive bounds, no wrap at the antimeridian; any NaN fails a comparison
// and so puts the strike outside.
bool inside_square(double strike_lat, double strike_lon, const WatchedArea& area) {
  // A negative delta makes the bounds cross, so nothing is inside, not even the centre.
  return strike_lon <= area.center_lon + area.delta && strike_lon >= area.center_lon - area.delta &&
         strike_lat >= area.center_lat - area.delta && strike_lat <= area.center_lat + area.delta;
}

}  // namespace

double haversine_km(double center_lat, double center_lon, double strike_lat, double strike_lon) {
  // Written out step by step: the evaluation order fixes the last bits.
  const double d_lat = (strike_lat - center_lat) * DEG_TO_RAD;
  const double d_lon = (strike_lon - center_lon) * DEG_TO_RAD;
  const double sin_lat = std::sin(d_lat * 0.5);
  const double sin_lon = std::sin(d_lon * 0.5);
  const double s1 = sin_lat * sin_lat;
  const double s2 = sin_lon * sin_lon;
  const double c1 = std::cos(center_lat * DEG_TO_RAD);
  const double c2 = std::cos(strike_lat * DEG_TO_RAD);
  const double a = s2 * (c2 * c1) + s1;
  const double c = 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
  return c * EARTH_RADIUS_KM;
}

double covering_delta(double center_lat, double radius_km) {
  constexpr double WHOLE_GLOBE = 360;
  constexpr double PI = 3.14159265358979323846;
  constexpr double SPARE = 1.000001;
  const double radius = radius_km / EARTH_RADIUS_KM;  // as an angle, radians
  const double lat = std::fabs(center_lat) * DEG_TO_RAD;
  // A circle over a pole spans all longitudes: at latitude 85, 700 km is about 6.3 degrees and
  // reaches 91.3. Passing this test also keeps the asin argument below 1. The negated form sends
  // NaN here too.
  if (!(lat + radius < PI / 2)) return WHOLE_GLOBE;
  // The circle's widest point east or west of the centre, on the sphere.
  const double half_width_lon = std::asin(std::sin(radius) / std::cos(lat));
  // Meridians close up away from the equator, so longitude usually decides: at 56.95, a 25 km
  // radius is about 0.225 degrees of latitude but 0.412 of longitude.
  return std::max(radius, half_width_lon) / DEG_TO_RAD * SPARE;
}

common::Result<StrikeEvaluation> evaluate_strike_at(const StrikeMessage& strike, const WatchedArea& area,
                                                    std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  if (since_epoch < nanoseconds::zero()) return common::make_error("Time went backwards");
  const std::int64_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::int64_t subsec_nanos = (since_epoch % std::chrono::seconds(1)).count();
  const std::int64_t now_ms = seconds * 1000 + subsec_nanos / 1'000'000;

  StrikeEvaluation evaluation;
  // Both times are cut to milliseconds before subtracting; a strike ahead of the clock gives a
  // negative offset.
  evaluation.offset_ms = now_ms - strike.time / 1'000'000;  // truncates toward zero
  evaluation.strike_lon = strike.lon + static_cast<double>(strike.lonc);
  evaluation.strike_lat = strike.lat + static_cast<double>(strike.latc);
  evaluation.in_area = inside_square(evaluation.strike_lat, evaluation.strike_lon, area);
  if (evaluation.in_area) {
    evaluation.distance_km =
        haversine_km(area.center_lat, area.center_lon, evaluation.strike_lat, evaluation.strike_lon);
    // Negated so that a NaN distance or radius counts as outside. The distance is cleared as well,
    // because it may be set only when in_area is true.
    if (area.radius_km && !(*evaluation.distance_km <= *area.radius_km)) {
      evaluation.in_area = false;
      evaluation.distance_km.reset();
    }
  }
  return evaluation;
}

common::Result<StrikeEvaluation> evaluate_strike(const StrikeMessage& strike, const WatchedArea& area) {
  return evaluate_strike_at(strike, area, std::chrono::system_clock::now());
}

}  // namespace stormlark
