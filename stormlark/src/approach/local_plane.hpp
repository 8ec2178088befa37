#pragma once
// Positions around the centre on a flat map in kilometres (x east, y north),
// where cells are grouped and their motion fitted. Within the few hundred
// kilometres a storm is watched over, the map's distances differ from the
// great circle's by well under a percent near the centre, where warnings
// are decided; it costs a multiplication per coordinate, where the sphere
// would cost trigonometry per strike.

namespace stormlark {

struct PlanePoint {
  double x = 0;  // km east of the centre
  double y = 0;  // km north
};

class LocalPlane {
 public:
  LocalPlane(double center_lat, double center_lon);

  PlanePoint to_plane(double lat, double lon) const;
  // Back to latitude and longitude (degrees), for what is shown.
  void to_globe(PlanePoint point, double& lat, double& lon) const;

 private:
  double center_lat_;
  double center_lon_;
  double km_per_deg_lon_;
};

// The latitude and longitude bounds of every point within `range_km` of the
// centre: a strike outside them is dismissed with four comparisons.
struct RangeBox {
  double min_lat = 0, max_lat = 0, min_lon = 0, max_lon = 0;
  bool wraps = false;  // the range reaches a pole or the antimeridian: no longitude bound

  bool holds(double lat, double lon) const {
    return lat >= min_lat && lat <= max_lat && (wraps || (lon >= min_lon && lon <= max_lon));
  }
};

RangeBox range_box(double center_lat, double center_lon, double range_km);

// Kilometres per degree of latitude on the mean sphere.
inline constexpr double KM_PER_DEG_LAT = 6371.0088 * 3.14159265358979323846 / 180.0;

}  // namespace stormlark
