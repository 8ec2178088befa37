#pragma once
// Where the feed servers are: the domain their names live under, and an
// optional address to dial instead (for test rigs and split-horizon set-ups).

#include "common/error.hpp"
#include "feed_connection.hpp"

#include <string>
#include <string_view>

namespace stormlark {

// The domain used when STORMLARK_FEED_DOMAIN is not set, fixed at build time.
const char* default_feed_domain();

// A bare DNS name such as "example.org": letters, digits, hyphens and dots,
// no empty labels. Anything else could not form the feed URL.
common::Result<std::string> parse_feed_domain(std::string_view text);

struct ConnectTarget {
  std::string host;
  std::uint16_t port;
};
// "host:port" or "[v6-address]:port", port 1 to 65535.
common::Result<ConnectTarget> parse_feed_connect(std::string_view text);

}  // namespace stormlark
