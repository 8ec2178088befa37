#pragma once
// Names a strike position through a Nominatim-style reverse geocoder.

#include "async_http.hpp"

#include "common/http_client.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// Base URL from STORMLARK_NOMINATIM_URL (ends with "/"); the public
// Nominatim server when not configured.
std::string nominatim_base_url();

// The reverse-geocoding URL for a position: five decimals, no other encoding.
std::string reverse_lookup_url(const std::string& base_url, double strike_lat, double strike_lon);

// One GET per call to the geocoder at `base_url`, on a new HTTP client
// with the given bounds, run on the loop through `http`. Never fails: any
// trouble (no answer within the bounds, an answer too large included) gives
// no name, and nothing is printed.
LoopAwaitable<std::optional<std::string>> get_location_name(AsyncHttp& http, const common::HttpLimits& limits,
                                                            const std::string& base_url, double strike_lat,
                                                            double strike_lon);

}  // namespace stormlark
