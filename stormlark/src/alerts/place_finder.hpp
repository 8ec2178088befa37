#pragma once
// Place names for alerts, the one way every lookup goes. Plain, it asks the
// geocoder for every strike that starts an alert, within the HTTP bound.
// Paced (with a cooldown, when storms bring many strikes): from the cache
// when the strike's cell is known, else a lookup in its turn, with a
// tighter bound than a plain lookup so that an alert never waits long on
// the geocoder. Turns are taken in call order, a second apart, so requests
// start at least a second apart (the public Nominatim server's usage
// policy: at most one a second). A turn does not wait for the answer to the
// request before it: with the driver and the alert sender both finding
// names, two lookups can be under way at once.

#include "async_http.hpp"
#include "place_cache.hpp"
#include "run_loop.hpp"

#include "common/http_client.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace stormlark {

// A little over a second, so that requests still reach a geocoder that
// allows one a second a second apart when the network delays one less
// than the one before it.
inline constexpr std::chrono::milliseconds GEOCODER_REQUEST_SPACING{1050};
inline constexpr std::chrono::seconds POLICY_LOOKUP_TIMEOUT{5};

class PlaceFinder {
 public:
  using Clock = std::chrono::steady_clock;

  // `limits` are those of a plain lookup; paced, the total is cut to
  // POLICY_LOOKUP_TIMEOUT when longer.
  PlaceFinder(AsyncHttp& http, common::HttpLimits limits, std::string geocoder_url, bool paced);

  // The longest a find() takes when no other find is waiting for its turn
  // (a spacing and the lookup's bound); each one waiting ahead of it adds a
  // spacing.
  std::chrono::milliseconds bound() const;

  // The cached name for the position, without asking anyone (none when
  // not paced: nothing is cached).
  std::optional<std::string> cached(double lat, double lon);

  // Paced: the cached name, or else a lookup in its turn, a spacing after
  // the turn before (the cache is asked again when the turn comes, as the
  // lookup before may have found the name); a name found is cached, a
  // failed lookup (none) is not, so the next alert asks again. Plain: a
  // lookup. With a `deadline`, none once it has passed, and the request is
  // cut off then.
  LoopAwaitable<std::optional<std::string>> find(double lat, double lon,
                                                 std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  common::HttpLimits limits_until(std::optional<Clock::time_point> deadline) const;

  AsyncHttp& http_;
  common::HttpLimits limits_;
  std::string geocoder_url_;
  bool paced_;
  PlaceCache cache_;
  std::optional<Clock::time_point> last_request_;
};

}  // namespace stormlark
