#include "place_lookup.hpp"

#include "common/body_text.hpp"
#include "common/compact_json.hpp"
#include "common/http_client.hpp"
#include "common/json_value.hpp"
#include "common/number_format.hpp"


#include <cstdlib>

namespace stormlark {

namespace {
constexpr const char* kUserAgent = "stormlark-lightning-alert/1.0";
}

std::string nominatim_base_url() {
  const char* configured = std::getenv("STORMLARK_NOMINATIM_URL");
  if (configured == nullptr || *configured == '\0') return "https://nominatim.openstreetmap.org/";
  return configured;
}

std::string reverse_lookup_url(const std::string& base_url, double strike_lat, double strike_lon) {
  return base_url + "reverse?format=jsonv2&lat=" + common::format_fixed(strike_lat, 5) +
         "&lon=" + common::format_fixed(strike_lon, 5);
}

std::optional<std::string> place_from_answer(std::string_view answer_text) {
  // Our own reader rather than boost::json::parse: the latter rounds some
  // doubles to a neighbouring value, which would show in a written-back address.
  auto answer = common::read_json_value(answer_text);
  if (!answer || !answer->is_object()) return std::nullopt;
  const auto& object = answer->get_object();
  if (const auto* name = object.if_contains("display_name"); name && name->is_string())
    return std::string(name->get_string());
  if (const auto* address = object.if_contains("address")) return common::to_sorted_compact_json(*address);
  return std::nullopt;
}

std::optional<std::string> get_location_name(double strike_lat, double strike_lon) {
  auto client = common::HttpClient::create();
  if (!client) return std::nullopt;
  auto response = client->get(reverse_lookup_url(nominatim_base_url(), strike_lat, strike_lon),
                              {{"User-Agent", kUserAgent}});
  if (!response) return std::nullopt;
  return place_from_answer(common::decode_body_text(response->body, response->content_type));
}

}  // namespace stormlark
