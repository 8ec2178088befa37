/*
 * Classes a new position by its distance from the current centre, and builds the area that follows
 * it there.
 */
#include "centre_move.hpp"

namespace stormlark {

CentreMove judge_centre_move(const WatchedArea& area, double lat, double lon) {
  const double km = haversine_km(area.center_lat, area.center_lon, lat, lon);
  if (km < LEAST_MOVE_KM) return CentreMove::Ignored;
  return km > STORM_LEFT_BEHIND_KM ? CentreMove::LeftStorm : CentreMove::Moved;
}

WatchedArea moved_area(const WatchedArea& area, double lat, double lon) {
  WatchedArea moved = area;
  moved.center_lat = lat;
  moved.center_lon = lon;
  // Without a radius there is nothing to size for, so delta stays.
  if (area.radius_km && area.delta_from_radius) moved.delta = covering_delta(lat, *area.radius_km);
  return moved;
}

}  // namespace stormlark
