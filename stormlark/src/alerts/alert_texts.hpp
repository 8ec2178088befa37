#pragma once
// Alert title, body and action buttons in English, Russian and Latvian.

#include "strike_message.hpp"

#include <boost/json/array.hpp>

#include <string>
#include <vector>

namespace stormlark {

struct LocalizedMessage {
  std::string body;
  std::string title;
};

LocalizedMessage get_localized_message(const std::string& lang, const StrikeMessage& strike,
                                       const std::vector<std::string>& used_detector_lines,
                                       double distance_km, bool show_detectors,
                                       const std::string& place);

// Base URL from STORMLARK_WEATHER_URL (ends with "/"); a weather map that
// opens at "?lat,lon,zoom" when unset or empty. Read once, at start-up.
std::string weather_base_url();

// The map buttons: the position in a map application, and on the weather
// map at `weather_url`.
boost::json::array get_localized_action(const std::string& lang, double strike_lon, double strike_lat,
                                        const std::string& weather_url);

}  // namespace stormlark
