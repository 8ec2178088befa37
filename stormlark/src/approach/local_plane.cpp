#include "local_plane.hpp"

#include <algorithm>
#include <cmath>

namespace stormlark {

namespace {

constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;

// Longitudes as the nearest turn to the centre's, so that a centre near the
// antimeridian sees strikes on both sides of it.
double lon_offset(double lon, double center_lon) {
  double offset = lon - center_lon;
  if (offset > 180) offset -= 360;
  if (offset < -180) offset += 360;
  return offset;
}

}  // namespace

LocalPlane::LocalPlane(double center_lat, double center_lon)
    : center_lat_(center_lat),
      center_lon_(center_lon),
      km_per_deg_lon_(KM_PER_DEG_LAT * std::cos(center_lat * DEG_TO_RAD)) {}

PlanePoint LocalPlane::to_plane(double lat, double lon) const {
  return {lon_offset(lon, center_lon_) * km_per_deg_lon_, (lat - center_lat_) * KM_PER_DEG_LAT};
}

void LocalPlane::to_globe(PlanePoint point, double& lat, double& lon) const {
  lat = center_lat_ + point.y / KM_PER_DEG_LAT;
  lon = km_per_deg_lon_ > 0 ? center_lon_ + point.x / km_per_deg_lon_ : center_lon_;
  if (lon > 180) lon -= 360;
  if (lon < -180) lon += 360;
}

RangeBox range_box(double center_lat, double center_lon, double range_km) {
  RangeBox box;
  const double dlat = range_km / KM_PER_DEG_LAT;
  box.min_lat = center_lat - dlat;
  box.max_lat = center_lat + dlat;
  // The widest longitude offset at the range, with a hair to spare.
  const double widest_lat = std::max(std::abs(box.min_lat), std::abs(box.max_lat));
  if (widest_lat >= 89.0) {
    box.wraps = true;
    return box;
  }
  const double dlon = dlat / std::cos(widest_lat * DEG_TO_RAD) * 1.01;
  box.min_lon = center_lon - dlon;
  box.max_lon = center_lon + dlon;
  box.wraps = box.min_lon < -180 || box.max_lon > 180;
  return box;
}

}  // namespace stormlark
