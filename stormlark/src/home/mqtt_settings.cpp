#include "mqtt_settings.hpp"

#include "deployment_settings.hpp"
#include "mqtt_topics.hpp"

#include "common/file_text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>

namespace stormlark {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

common::Error malformed(std::string reason) {
  return common::Error("not a broker URL of the form mqtt://host[:port] or mqtts://host[:port]", {std::move(reason)});
}

std::string shown_url(const boost::urls::url_view& url) {
  std::string shown = std::string(url.scheme()) + "://";
  if (url.has_userinfo()) {
    shown += url.encoded_user();
    if (url.has_password()) shown += ":****";
    shown += "@";
  }
  shown += url.encoded_host_and_port();
  return shown;
}

}  // namespace

common::Result<MqttBroker> parse_broker_url(std::string_view text) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return malformed("it does not read as a URL");
  const boost::urls::url_view& url = *parsed;

  MqttBroker broker;
  if (equals_ignoring_case(url.scheme(), "mqtts")) {
    broker.tls = true;
    broker.port = MQTTS_PORT;
  } else if (!equals_ignoring_case(url.scheme(), "mqtt")) {
    return malformed("the scheme is neither mqtt nor mqtts");
  }
  if (!url.has_authority() || url.encoded_host().empty()) return malformed("it names no host");
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      broker.host = url.host_ipv4_address().to_string();
      break;
    case boost::urls::host_type::ipv6:
      broker.host = url.host_ipv6_address().to_string();
      break;
    case boost::urls::host_type::name:
      broker.host = url.host_name();
      break;
    default:
      return malformed("the host is not a name or an IP address");
  }
  if (url.has_port()) {
    // Not port_number(): it gives a port beyond 65535 modulo 65536, so
    // that 99999 would reach port 34463.
    const std::string_view digits = url.port();
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
      return malformed("the port is not 1 to 65535");
    broker.port = static_cast<std::uint16_t>(port);
  }
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return malformed("it has a path");
  if (url.has_query() || url.has_fragment()) return malformed("it has a query or a fragment");
  if (url.has_userinfo()) {
    if (!url.user().empty()) broker.username = url.user();
    if (url.has_password()) broker.password = url.password();
  }
  broker.shown_url = shown_url(url);
  return broker;
}

common::Result<std::optional<MqttSettings>> mqtt_settings_from_env() {
  const auto url = configured_value(Setting::MqttUrl);
  const auto centre_topic = configured_value(Setting::MqttCenterTopic);
  if (!url) {
    if (centre_topic)
      return invalid_setting(Setting::MqttCenterTopic, common::make_error("it needs STORMLARK_MQTT_URL"));
    return std::optional<MqttSettings>();
  }
  auto broker = parse_broker_url(*url);
  if (!broker) return invalid_setting(Setting::MqttUrl, broker.error());

  MqttSettings settings{std::move(*broker), std::nullopt, std::nullopt};
  if (const auto username = configured_value(Setting::MqttUsername)) settings.broker.username = std::string(*username);
  if (const auto password = configured_value(Setting::MqttPassword)) settings.broker.password = std::string(*password);
  if (settings.broker.password && !settings.broker.username)
    return invalid_setting(configured_value(Setting::MqttPassword) ? Setting::MqttPassword : Setting::MqttUrl,
                           common::make_error("a password needs a user name"));

  if (const auto prefix = configured_value(Setting::MqttPrefix)) {
    auto sanitized = sanitized_prefix(*prefix);
    if (!sanitized) return invalid_setting(Setting::MqttPrefix, sanitized.error());
    // Home Assistant reads everything under its discovery prefix as its own:
    // the status there would pass for Home Assistant's own.
    if (*sanitized == DISCOVERY_PREFIX || sanitized->starts_with(std::string(DISCOVERY_PREFIX) + "/"))
      return invalid_setting(Setting::MqttPrefix,
                             common::make_error(fmt::format("{} is Home Assistant's discovery prefix", DISCOVERY_PREFIX)));
    settings.prefix = std::move(*sanitized);
  }
  if (centre_topic) {
    // One topic to follow: a filter would take anyone's position on it.
    if (centre_topic->find_first_of("+#") != std::string_view::npos ||
        centre_topic->find('\0') != std::string_view::npos || !common::is_valid_utf8(*centre_topic))
      return invalid_setting(Setting::MqttCenterTopic,
                             common::make_error("a topic name without wildcards (+, #) is needed"));
    settings.centre_topic = std::string(*centre_topic);
  }
  return std::optional<MqttSettings>(std::move(settings));
}

}  // namespace stormlark
