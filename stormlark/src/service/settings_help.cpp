#include "settings_help.hpp"

#include "duration_setting.hpp"
#include "feed_settings.hpp"
#include "http_settings.hpp"
#include "mqtt_settings.hpp"
#include "mqtt_topics.hpp"
#include "push_budget.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace stormlark {

namespace {

// The meaning starts in this column; longer names push it to the right.
constexpr std::size_t MEANING_COLUMN = 27;

std::string invalid(const common::Error& error) { return "invalid: " + error.message; }

// The feed and the HTTP settings are read as a group, as at start-up, so a
// bad variable in a group shows as that group's error on each of its values.
std::string reading(Setting setting) {
  switch (setting) {
    case Setting::FeedDomain: {
      const auto feed = feed_settings_from_env();
      return feed ? feed->domain : invalid(feed.error());
    }
    case Setting::FeedOpenTimeout: {
      const auto feed = feed_settings_from_env();
      return feed ? seconds_text(feed->open_timeout) : invalid(feed.error());
    }
    case Setting::FeedSilence: {
      const auto feed = feed_settings_from_env();
      if (!feed) return invalid(feed.error());
      return feed->silence ? seconds_text(*feed->silence) : "0 (no bound)";
    }
    case Setting::HttpTimeout: {
      const auto http = http_settings_from_env();
      return http ? seconds_text(http->request_timeout) : invalid(http.error());
    }
    case Setting::PushBurst: {
      const auto budget = push_budget_settings_from_env();
      return budget ? std::to_string(budget->burst) : invalid(budget.error());
    }
    case Setting::PushInterval: {
      const auto budget = push_budget_settings_from_env();
      return budget ? seconds_text(budget->interval) : invalid(budget.error());
    }
    case Setting::MqttUrl: {
      const auto url = configured_value(setting);
      if (!url) return "not set";
      const auto broker = parse_broker_url(*url);
      return broker ? broker->shown_url : invalid(broker.error());
    }
    case Setting::MqttPrefix: {
      const auto prefix = configured_value(setting);
      if (!prefix) return "stormlark/<ntfy topic>";
      const auto sanitized = sanitized_prefix(*prefix);
      return sanitized ? *sanitized : invalid(sanitized.error());
    }
    default:
      return value_or_default(setting);
  }
}

}  // namespace

std::string shown_value(Setting setting) {
  const SettingDef& def = setting_def(setting);
  switch (def.shown) {
    case ShownAs::Value: {
      const char* value = std::getenv(def.name);
      return value != nullptr ? value : "not set";
    }
    case ShownAs::ValueOrDefault:
      return value_or_default(setting);
    case ShownAs::Presence:
      return configured_value(setting) ? "set" : "not set";
    case ShownAs::Reading:
      return reading(setting);
  }
  return {};
}

std::string deployment_settings_help() {
  std::string out = "Deployment settings (environment variables, current values in brackets):\n";
  const std::string indent(MEANING_COLUMN, ' ');
  for (const SettingDef& def : deployment_settings()) {
    out += fmt::format("  {:<{}}  ", def.name, MEANING_COLUMN - 4);
    for (const char c : std::string_view(def.meaning)) {
      out += c;
      if (c == '\n') out += indent;
    }
    out += fmt::format(" [{}]\n", shown_value(def.setting));
  }
  return out;
}

}  // namespace stormlark
