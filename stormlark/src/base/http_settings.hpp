#pragma once
// Bounds on the place lookups and pushes: STORMLARK_HTTP_TIMEOUT.
//
// The driver waits for each lookup and each push before it reads the next
// frame, so a geocoder or push server that accepts a request and never
// answers would stop the notifier for good. Every request is bounded as a
// whole, its connect by the smaller of 30 s and that, and its answer's size.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <chrono>
#include <cstddef>

namespace stormlark {

inline constexpr std::chrono::seconds DEFAULT_HTTP_TIMEOUT{60};
inline constexpr std::chrono::seconds MAX_HTTP_CONNECT_TIMEOUT{30};
// A geocoder's answer is a few kilobytes; anything near this is not one.
inline constexpr std::size_t MAX_PLACE_ANSWER_BYTES = 4 * 1024 * 1024;
// The push answer is never used; this only bounds what could be read.
inline constexpr std::size_t MAX_PUSH_ANSWER_BYTES = 64 * 1024;

struct HttpSettings {
  std::chrono::milliseconds request_timeout = DEFAULT_HTTP_TIMEOUT;
};

// STORMLARK_HTTP_TIMEOUT in seconds; the default when unset or empty.
common::Result<HttpSettings> http_settings_from_env();

common::HttpLimits place_lookup_limits(const HttpSettings& settings);
common::HttpLimits push_limits(const HttpSettings& settings);

}  // namespace stormlark
