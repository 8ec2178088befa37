#pragma once
// The notifier's MQTT topics and Home Assistant ids, made from a prefix
// (STORMLARK_MQTT_PREFIX) or from the ntfy topic.
//
// A topic may not hold the wildcards '+' and '#' or a NUL, brokers keep
// topics that start with '$' for themselves, and an ntfy topic is one word
// that must stay one topic level, so '/' goes too. Home Assistant's ids
// (discovery node ids, unique ids) take only ASCII letters, digits, '_' and
// '-'. Whatever another character is, it becomes one '_'.

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// Where Home Assistant looks for discovery messages, and says it is online.
inline constexpr std::string_view DISCOVERY_PREFIX = "homeassistant";

struct MqttTopics {
  std::string base;
  std::string strike;     // <base>/strike
  std::string state;      // <base>/state
  std::string status;     // <base>/status, with the last will
  std::string device_id;  // the base as a Home Assistant id, unique to it
  // The id earlier versions gave the same base (home_assistant_id alone),
  // when it differs: its discovery is cleared, or Home Assistant would show
  // the device twice.
  std::optional<std::string> legacy_device_id;
};

// The topics under `prefix` when one is configured (as sanitized_prefix
// gives it), else under "stormlark/" and the ntfy topic as one level.
MqttTopics mqtt_topics(const std::optional<std::string>& prefix, std::string_view ntfy_topic);

// A configured prefix made fit for topics: its levels keep their '/', the
// slashes at either end go, and each level is cleaned as topic_level does
// except for '/'. Fails when no level is left.
common::Result<std::string> sanitized_prefix(std::string_view prefix);

// One topic level: wildcards, '/', control characters and ill-formed UTF-8
// replaced, a leading '$' too; "_" for an empty text.
std::string topic_level(std::string_view text);

// Only [A-Za-z0-9_-] kept; "_" for an empty text.
std::string home_assistant_id(std::string_view text);

// The Home Assistant id of a topic base, different for different bases: '/'
// becomes '_', and when the base holds anything else that an id cannot (or
// an '_', which then would be ambiguous), a short hash of the whole base is
// added: "stormlark/my.topic" -> "stormlark_my_topic_5c0b2a1e".
std::string device_id_for(std::string_view base);

// Where Home Assistant says "online" when it starts: homeassistant/status.
std::string home_assistant_status_topic();

// The topic filter for every entity configuration of a device:
// homeassistant/+/<device id>/+/config.
std::string discovery_filter(std::string_view device_id);

// Where Home Assistant looks for an entity's configuration:
// homeassistant/<component>/<device id>/<object id>/config.
std::string discovery_topic(std::string_view component, std::string_view device_id, std::string_view object_id);

}  // namespace stormlark
