#pragma once
// Where and when a strike happened, relative to the watched square.

#include "common/error.hpp"
#include "strike_message.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace stormlark {

inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double EARTH_RADIUS_KM = 6371.0;

// The square around the centre, and with --radius-km the circle within it.
struct WatchedArea {
  double center_lat = 0;
  double center_lon = 0;
  double delta = 1.5;
  std::optional<double> radius_km;
  // The square was sized to hold the radius (no --delta given), and is
  // sized again when the centre moves.
  bool delta_from_radius = false;
};

struct StrikeEvaluation {
  std::int64_t offset_ms = 0;
  double strike_lon = 0;
  double strike_lat = 0;
  bool in_area = false;
  std::optional<double> distance_km;  // only when in_area
};

double haversine_km(double center_lat, double center_lon, double strike_lat, double strike_lon);

// The smallest half-width in degrees whose square around a centre at
// `center_lat` holds every point within `radius_km` (with a hair to spare
// for rounding); 360 when the circle reaches a pole, so nothing is cut.
double covering_delta(double center_lat, double radius_km);

// Inside means inside the square of `delta` and, with --radius-km, within
// that distance as well. Reads the wall clock once. Fails ("Time went backwards") for a clock before 1970.
common::Result<StrikeEvaluation> evaluate_strike(const StrikeMessage& strike, const WatchedArea& area);

// The same with the clock given, for tests.
common::Result<StrikeEvaluation> evaluate_strike_at(const StrikeMessage& strike, const WatchedArea& area,
                                                    std::chrono::system_clock::time_point now);

}  // namespace stormlark
