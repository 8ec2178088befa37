/*
 * Asks a reverse geocoder for the place at a position and turns its answer into a name. The URL is
 * built on the caller's base, one GET goes out on a client made for the call, and the decoded body
 * is handed to place_from_answer. The co_return at each earlier step gives no name.
 */
#include "place_lookup.hpp"

#include "deployment_settings.hpp"
#include "place_answer.hpp"

#include "common/body_text.hpp"
#include "common/http_client.hpp"
#include "common/number_format.hpp"

namespace stormlark {

namespace {
constexpr const char* USER_AGENT = "stormlark-lightning-alert/1.0";
}

std::string nominatim_base_url() { return value_or_default(Setting::NominatimUrl); }

std::string reverse_lookup_url(const std::string& base_url, double strike_lat, double strike_lon) {
  // Nothing is put between the base and "reverse", so a base without its final slash would give a
  // broken path.
  return base_url + "reverse?format=jsonv2&lat=" + common::format_fixed(strike_lat, 5) +
         "&lon=" + common::format_fixed(strike_lon, 5);
}

LoopAwaitable<std::optional<std::string>> get_location_name(AsyncHttp& http, const common::HttpLimits& limits,
                                                            const std::string& base_url, double strike_lat,
                                                            double strike_lon) {
  auto client = http.new_client(limits);
  if (!client) co_return std::nullopt;
  if (!client->start_get(reverse_lookup_url(base_url, strike_lat, strike_lon),
                         {{"User-Agent", USER_AGENT}}))
    co_return std::nullopt;
  auto response = co_await http.run(*client);
  if (!response) co_return std::nullopt;
  // The status is not looked at here: a 500 whose JSON holds a name still gives that name.
  co_return place_from_answer(common::decode_body_text(response->body, response->content_type));
}

}  // namespace stormlark
