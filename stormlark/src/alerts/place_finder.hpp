#pragma once
// Place names for alerts under the alert policy: from the cache when the
// strike's cell is known, else one lookup at a time and at most one a
// second (the public Nominatim server's usage policy), with a tighter bound
// than a plain lookup so that an alert never waits long on the geocoder.

#include "async_http.hpp"
#include "place_cache.hpp"
#include "run_loop.hpp"

#include "common/http_client.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace stormlark {

inline constexpr std::chrono::seconds GEOCODER_REQUEST_SPACING{1};
inline constexpr std::chrono::seconds POLICY_LOOKUP_TIMEOUT{5};

class PlaceFinder {
 public:
  using Clock = std::chrono::steady_clock;

  // `limits` are those of a plain lookup; the total is cut to
  // POLICY_LOOKUP_TIMEOUT when longer.
  PlaceFinder(AsyncHttp& http, common::HttpLimits limits);

  // The cached name for the position, without asking anyone.
  std::optional<std::string> cached(double lat, double lon);

  // The cached name, or else a lookup once the spacing since the previous
  // request has passed. A name found is cached; a failed lookup (none) is
  // not, so the next alert asks again.
  LoopAwaitable<std::optional<std::string>> find(double lat, double lon);

 private:
  AsyncHttp& http_;
  common::HttpLimits limits_;
  PlaceCache cache_;
  std::optional<Clock::time_point> last_request_;
};

}  // namespace stormlark
