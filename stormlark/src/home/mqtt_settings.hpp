#pragma once
// Where the home-automation messages go: STORMLARK_MQTT_URL,
// STORMLARK_MQTT_USERNAME, STORMLARK_MQTT_PASSWORD and STORMLARK_MQTT_PREFIX
// (deployment_settings.hpp). Without a broker URL there is no MQTT output
// at all.
//
// The password may sit in the URL or in its own variable; it never appears
// in a message, an error or --help: URLs are shown with it masked.

#include "common/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

inline constexpr std::uint16_t MQTT_PORT = 1883;
inline constexpr std::uint16_t MQTTS_PORT = 8883;

struct MqttBroker {
  bool tls = false;  // mqtts
  // A name, or an IPv4 or IPv6 address (without brackets).
  std::string host;
  std::uint16_t port = MQTT_PORT;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // The URL as written, its password (if any) replaced by "****".
  std::string shown_url;
};

struct MqttSettings {
  MqttBroker broker;
  // The configured topic prefix, sanitised (mqtt_topics.hpp); none means
  // the default under "stormlark/".
  std::optional<std::string> prefix;
  // A topic whose positions move the centre (STORMLARK_MQTT_CENTER_TOPIC).
  std::optional<std::string> centre_topic;
};

// "mqtt://[user[:password]@]host[:port][/]" or the same with mqtts, scheme
// in any case, user and password percent-decoded. An error never repeats
// the text, which may hold a password.
common::Result<MqttBroker> parse_broker_url(std::string_view url);

// The five variables; none when STORMLARK_MQTT_URL is not configured (a
// centre topic then is refused: it would follow nothing). The
// user name and password variables, when set, replace those of the URL; a
// password without a user name is refused, since MQTT cannot send one.
common::Result<std::optional<MqttSettings>> mqtt_settings_from_env();

}  // namespace stormlark
