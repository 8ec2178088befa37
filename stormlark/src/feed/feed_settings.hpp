#pragma once
// Where the feed servers are, an optional address to dial instead (for test
// rigs and split-horizon set-ups), and how long opening a connection may
// take, and how long an open connection may go without a frame:
// STORMLARK_FEED_DOMAIN, STORMLARK_FEED_CONNECT, STORMLARK_FEED_OPEN_TIMEOUT
// and STORMLARK_FEED_SILENCE (deployment_settings.hpp).

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// Opening a connection (TCP connect, TLS handshake, WebSocket upgrade) ends
// within this bound unless STORMLARK_FEED_OPEN_TIMEOUT says otherwise; a peer
// that accepts and then never answers would otherwise hold the notifier.
// It also bounds the delivery of a frame once its first bytes have come.
inline constexpr std::chrono::seconds DEFAULT_FEED_OPEN_TIMEOUT{30};
// The feed carries strikes from the whole world every second: an open
// connection without a single frame for this long is broken.
inline constexpr std::chrono::seconds DEFAULT_FEED_SILENCE{300};

struct FeedSettings {
  std::string domain;
  // host:port to connect to instead of label.domain:443; URL, Host header,
  // SNI and certificate name stay the feed host's.
  std::optional<std::string> connect_host;
  std::optional<std::uint16_t> connect_port;
  std::chrono::milliseconds open_timeout = DEFAULT_FEED_OPEN_TIMEOUT;
  // None: the setting is 0, and a silent connection is waited on for ever.
  std::optional<std::chrono::milliseconds> silence = DEFAULT_FEED_SILENCE;
};

// The four variables; a bad one gives an error named after it, with the
// reason as its cause.
common::Result<FeedSettings> feed_settings_from_env();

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
