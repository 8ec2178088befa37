#pragma once
// The notifier's deployment settings: environment variables that say where
// its peers are and how long it waits for them. One table lists them all;
// the code that uses a setting reads it from here, and --help shows each
// with its meaning and current value (settings_help.hpp). A variable that is
// set but empty counts as not configured.

#include "common/error.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace stormlark {

enum class Setting {
  FeedDomain,
  FeedConnect,
  FeedOpenTimeout,
  FeedSilence,
  HttpTimeout,
  NominatimUrl,
  NtfyUrl,
  NtfyToken,
  PushBurst,
  PushInterval,
  WeatherUrl,
  SslCertFile,
  MqttUrl,
  MqttUsername,
  MqttPassword,
  MqttPrefix,
  StateFile,
  MqttCenterTopic,
};

// How --help shows a setting's current value.
enum class ShownAs {
  Value,           // the value as set, even empty; "not set" when unset
  ValueOrDefault,  // the configured value, else the default
  Presence,        // "set" or "not set": the value is a secret
  Reading,         // as the notifier reads it at start-up, or "invalid: <error>"
};

struct SettingDef {
  Setting setting;
  const char* name;  // the environment variable
  // For --help; a line end continues the text on an indented line.
  const char* meaning;
  // Used when the setting is not configured; null when the code that reads
  // the setting keeps its own default (a build option, a typed bound).
  const char* default_value;
  ShownAs shown;
};

// Every setting, in the order --help lists them.
std::span<const SettingDef> deployment_settings();

const SettingDef& setting_def(Setting setting);

// The variable's value when it is set and not empty.
std::optional<std::string_view> configured_value(Setting setting);

// The configured value, else the setting's default (empty when it has none).
std::string value_or_default(Setting setting);

// A bad value's error: the variable's name, with the reason as its cause.
common::Error invalid_setting(Setting setting, const common::Error& reason);

}  // namespace stormlark
