#pragma once
// Names a strike position through a Nominatim-style reverse geocoder.

#include <optional>
#include <string>

namespace stormlark {

// Base URL from STORMLARK_NOMINATIM_URL (ends with "/").
std::string nominatim_base_url();

// Never fails: any trouble gives no name.
std::optional<std::string> get_location_name(double strike_lat, double strike_lon);

}  // namespace stormlark
