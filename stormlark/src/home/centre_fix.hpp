#pragma once
// The user's position as a message on the centre topic
// (STORMLARK_MQTT_CENTER_TOPIC) gives it: the JSON of Home Assistant's
// device trackers ({"latitude": .., "longitude": .., "gps_accuracy": ..}),
// or plain {"lat": .., "lon": ..}.

#include "common/error.hpp"

#include <string_view>

namespace stormlark {

// A fix less precise than this (gps_accuracy, metres) is no position to
// watch around: a phone that fell back to a cell tower.
inline constexpr double MAX_GPS_ACCURACY_M = 1000;

struct CentreFix {
  double lat = 0;
  double lon = 0;
};

// The position in `payload`; the error says in a few words why there is
// none ("not JSON", "no latitude and longitude", "latitude 95 out of
// range", "GPS accuracy 2500 m").
common::Result<CentreFix> read_centre_fix(std::string_view payload);

}  // namespace stormlark
