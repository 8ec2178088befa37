#include "place_lookup.hpp"
namespace stormlark {
std::string nominatim_base_url() { return "https://nominatim.openstreetmap.org/"; }
std::optional<std::string> get_location_name(double, double) { return std::nullopt; }
}
