#include "centre_fix.hpp"

#include "json_value.hpp"

#include "common/number_format.hpp"

#include <boost/json/object.hpp>

#include <cmath>
#include <optional>

namespace stormlark {

namespace {

std::optional<double> number_at(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

}  // namespace

common::Result<CentreFix> read_centre_fix(std::string_view payload) {
  const auto value = read_json_value(payload);
  if (!value) return common::make_error("not JSON");
  const boost::json::object* object = value->if_object();
  if (object == nullptr) return common::make_error("not a JSON object");
  std::optional<double> lat = number_at(*object, "latitude");
  std::optional<double> lon = number_at(*object, "longitude");
  if (!lat || !lon) {
    lat = number_at(*object, "lat");
    lon = number_at(*object, "lon");
  }
  if (!lat || !lon) return common::make_error("no latitude and longitude");
  if (!std::isfinite(*lat) || !(*lat >= -90 && *lat <= 90))
    return common::make_error("latitude " + common::format_plain(*lat) + " out of range");
  if (!std::isfinite(*lon) || !(*lon >= -180 && *lon <= 180))
    return common::make_error("longitude " + common::format_plain(*lon) + " out of range");
  if (const auto accuracy = number_at(*object, "gps_accuracy"); accuracy && !(*accuracy <= MAX_GPS_ACCURACY_M))
    return common::make_error("GPS accuracy " + common::format_plain(*accuracy) + " m");
  return CentreFix{*lat, *lon};
}

}  // namespace stormlark
