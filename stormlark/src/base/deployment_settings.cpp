/*
 * Holds the table of environment variables and the lookups over it. A lookup goes from a Setting
 * through setting_def to its row, with the enum value as the index; a compile-time check on the
 * row order backs this. configured_value reads the environment on every call, with nothing cached,
 * and value_or_default falls back to the default in the row.
 */
#include "deployment_settings.hpp"

#include "common/trusted_roots.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>

namespace stormlark {

namespace {

// Rows stand in the order of the Setting enum, so a new setting needs its row at the enumerator's
// position and a larger array size. Rows with a default of their own are shown as ValueOrDefault;
// the token and the password are shown as Presence, which keeps their values out of the help text.
constexpr std::array<SettingDef, 18> SETTINGS{{
    {Setting::FeedDomain, "STORMLARK_FEED_DOMAIN",
     "domain of the lightning network's feed servers ws1, ws2, ws7, ws8\n"
     "(the feed operator's terms of use apply)",
     nullptr, ShownAs::Reading},
    {Setting::FeedConnect, "STORMLARK_FEED_CONNECT",
     "host:port to connect to instead; URL, Host and TLS name stay the\n"
     "feed server's",
     nullptr, ShownAs::Value},
    {Setting::FeedOpenTimeout, "STORMLARK_FEED_OPEN_TIMEOUT", "seconds to open a feed connection (TCP, TLS, WebSocket)",
     nullptr, ShownAs::Reading},
    {Setting::FeedSilence, "STORMLARK_FEED_SILENCE",
     "seconds an open feed connection may go without a frame before a new\n"
     "one is opened; 0: wait for ever",
     nullptr, ShownAs::Reading},
    {Setting::HttpTimeout, "STORMLARK_HTTP_TIMEOUT", "seconds for a whole place lookup or push", nullptr,
     ShownAs::Reading},
    {Setting::NominatimUrl, "STORMLARK_NOMINATIM_URL", "base URL of the reverse geocoder",
     "https://nominatim.openstreetmap.org/", ShownAs::ValueOrDefault},
    {Setting::NtfyUrl, "STORMLARK_NTFY_URL", "root URL of the ntfy server", "https://ntfy.sh/",
     ShownAs::ValueOrDefault},
    {Setting::NtfyToken, "STORMLARK_NTFY_TOKEN", "bearer token for the ntfy server", nullptr, ShownAs::Presence},
    {Setting::PushBurst, "STORMLARK_PUSH_BURST", "with --cooldown: pushes the server allows at once (at least the --lang languages)", nullptr,
     ShownAs::Reading},
    {Setting::PushInterval, "STORMLARK_PUSH_INTERVAL",
     "with --cooldown: seconds after which the server allows one more", nullptr, ShownAs::Reading},
    {Setting::WeatherUrl, "STORMLARK_WEATHER_URL", "base URL of the weather map linked from alerts",
     "https://www.windy.com/", ShownAs::ValueOrDefault},
    // Read by the shared TLS set-up of both programs (trusted_roots.hpp).
    {Setting::SslCertFile, common::TRUSTED_ROOTS_FILE_VARIABLE, "PEM file of trusted roots replacing the built-in set",
     nullptr, ShownAs::Value},
    // The MQTT output for home automation; nothing of it runs without a URL.
    {Setting::MqttUrl, "STORMLARK_MQTT_URL",
     "MQTT broker for home automation, mqtt://host[:port] or\n"
     "mqtts://host[:port], may hold user:password@ (shown masked)",
     nullptr, ShownAs::Reading},
    {Setting::MqttUsername, "STORMLARK_MQTT_USERNAME", "MQTT user name, replacing the URL's", nullptr, ShownAs::Value},
    {Setting::MqttPassword, "STORMLARK_MQTT_PASSWORD", "MQTT password, replacing the URL's", nullptr,
     ShownAs::Presence},
    {Setting::MqttPrefix, "STORMLARK_MQTT_PREFIX", "base of the MQTT topics", nullptr, ShownAs::Reading},
    {Setting::StateFile, "STORMLARK_STATE_FILE",
     "file that carries a running storm across a restart (with --cooldown,\n"
     "--all-clear or MQTT); nothing is kept without it",
     nullptr, ShownAs::Value},
    {Setting::MqttCenterTopic, "STORMLARK_MQTT_CENTER_TOPIC",
     "MQTT topic whose positions ({\"latitude\":..,\"longitude\":..} or\n"
     "{\"lat\":..,\"lon\":..}) move the centre; needs STORMLARK_MQTT_URL",
     nullptr, ShownAs::Value},
}};

// Compares each row's enumerator with its index. If the table had fewer rows than the array size,
// the rest would be zero-initialized and read as FeedDomain, value 0, so that fails here too.
constexpr bool rows_follow_the_enum() {
  for (std::size_t i = 0; i < SETTINGS.size(); ++i)
    if (static_cast<std::size_t>(SETTINGS[i].setting) != i) return false;
  return true;
}
static_assert(rows_follow_the_enum(), "setting_def finds a row by its place in the table");

}  // namespace

std::span<const SettingDef> deployment_settings() { return SETTINGS; }

// There is no range check: the argument must be one of the enumerators. FeedSilence, for example,
// has the value 3 and gives the fourth row. The reference is to static data and stays valid.
const SettingDef& setting_def(Setting setting) { return SETTINGS[static_cast<std::size_t>(setting)]; }

// The view refers to the environment's own memory, so it holds only until the variable is changed
// or removed; value_or_default copies the text into a string instead.
std::optional<std::string_view> configured_value(Setting setting) {
  const char* value = std::getenv(setting_def(setting).name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

std::string value_or_default(Setting setting) {
  if (const auto value = configured_value(setting)) return std::string(*value);
  // The default may be null, and a std::string must not be built from a null pointer, hence the
  // empty text.
  const char* fallback = setting_def(setting).default_value;
  return fallback != nullptr ? fallback : "";
}

// For HttpTimeout the message becomes STORMLARK_HTTP_TIMEOUT, and the parser's complaint about the
// value moves into the causes.
common::Error invalid_setting(Setting setting, const common::Error& reason) {
  return reason.wrapped(setting_def(setting).name);
}

}  // namespace stormlark
