#pragma once
// Which way a strike lies from the centre: the initial great-circle bearing
// and its 16-point compass name, as the home-automation messages give them.

#include <string_view>

namespace stormlark {

// Degrees clockwise from true north, in [0, 360), of the great circle from
// the centre towards the strike as it leaves the centre. A strike exactly at
// the centre (or the antipode) has no direction; it gives 0, north.
double initial_bearing_deg(double center_lat, double center_lon, double strike_lat, double strike_lon);

// "N", "NNE", "NE", ... "NNW": the point whose 22.5-degree sector holds the
// bearing, each sector centred on its point (N covers 348.75 to 11.25).
std::string_view compass_point(double bearing_deg);

}  // namespace stormlark
