#include "settings_help.hpp"

#include "feed_settings.hpp"

#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace stormlark {
namespace {

using common::testing::ScopedEnv;

TEST(ShownValue, FollowsEachSettingsRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // on top of none configured
    Setting setting;
    std::string shown;
  };
  const Case cases[] = {
      {"unset", {}, Setting::FeedConnect, "not set"},
      {"set but empty shows as set", {{"STORMLARK_FEED_CONNECT", ""}}, Setting::FeedConnect, ""},
      {"value as set, even a bad one", {{"STORMLARK_FEED_CONNECT", "nope"}}, Setting::FeedConnect, "nope"},
      {"trusted roots file", {{"SSL_CERT_FILE", "/etc/roots.pem"}}, Setting::SslCertFile, "/etc/roots.pem"},
      {"empty URL gives the default", {{"STORMLARK_NOMINATIM_URL", ""}}, Setting::NominatimUrl,
       "https://nominatim.openstreetmap.org/"},
      {"configured URL", {{"STORMLARK_NTFY_URL", "http://push.test/"}}, Setting::NtfyUrl, "http://push.test/"},
      {"default weather map", {}, Setting::WeatherUrl, "https://www.windy.com/"},
      {"token is never shown", {{"STORMLARK_NTFY_TOKEN", "tk_s3cret"}}, Setting::NtfyToken, "set"},
      {"empty token", {{"STORMLARK_NTFY_TOKEN", ""}}, Setting::NtfyToken, "not set"},
      {"bound as read", {{"STORMLARK_FEED_OPEN_TIMEOUT", "2.50"}}, Setting::FeedOpenTimeout, "2.5"},
      {"default bound", {}, Setting::HttpTimeout, "60"},
      {"default silence bound", {}, Setting::FeedSilence, "300"},
      {"silence bound off", {{"STORMLARK_FEED_SILENCE", "0"}}, Setting::FeedSilence, "0 (no bound)"},
      {"bad silence bound", {{"STORMLARK_FEED_SILENCE", "-5"}}, Setting::FeedSilence,
       "invalid: STORMLARK_FEED_SILENCE"},
      {"bad bound", {{"STORMLARK_HTTP_TIMEOUT", "abc"}}, Setting::HttpTimeout, "invalid: STORMLARK_HTTP_TIMEOUT"},
      {"default domain, fixed at build time", {}, Setting::FeedDomain, default_feed_domain()},
      {"configured domain", {{"STORMLARK_FEED_DOMAIN", "feed.test"}}, Setting::FeedDomain, "feed.test"},
      {"a bad feed setting shows on every feed value read", {{"STORMLARK_FEED_CONNECT", "nope"}},
       Setting::FeedOpenTimeout, "invalid: STORMLARK_FEED_CONNECT"},
      {"no broker", {}, Setting::MqttUrl, "not set"},
      {"broker URL with its password masked", {{"STORMLARK_MQTT_URL", "mqtts://home:s3cret@broker.lan:8884"}},
       Setting::MqttUrl, "mqtts://home:****@broker.lan:8884"},
      {"bad broker URL", {{"STORMLARK_MQTT_URL", "http://home:s3cret@broker.lan"}}, Setting::MqttUrl,
       "invalid: not a broker URL of the form mqtt://host[:port] or mqtts://host[:port]"},
      {"broker password is never shown", {{"STORMLARK_MQTT_PASSWORD", "s3cret"}}, Setting::MqttPassword, "set"},
      {"broker user name", {{"STORMLARK_MQTT_USERNAME", "home"}}, Setting::MqttUsername, "home"},
      {"default topic prefix", {}, Setting::MqttPrefix, "stormlark/<ntfy topic>"},
      {"topic prefix as used", {{"STORMLARK_MQTT_PREFIX", "/home/+/"}}, Setting::MqttPrefix, "home/_"},
  };
  for (const Case& c : cases) {
    std::deque<ScopedEnv> env;
    for (const SettingDef& def : deployment_settings()) env.emplace_back(def.name, nullptr);
    for (const auto& [name, value] : c.env) env.emplace_back(name, value);
    EXPECT_EQ(shown_value(c.setting), c.shown) << c.name;
  }
}

TEST(DeploymentSettingsHelp, ListsEverySettingOnceWithItsValueInBrackets) {
  ScopedEnv token("STORMLARK_NTFY_TOKEN", "tk_s3cret");
  ScopedEnv broker("STORMLARK_MQTT_URL", "mqtt://home:pw_in_url@broker.lan");
  ScopedEnv password("STORMLARK_MQTT_PASSWORD", "pw_s3cret");
  const std::string help = deployment_settings_help();
  for (const char* secret : {"tk_s3cret", "pw_in_url", "pw_s3cret"}) EXPECT_EQ(help.find(secret), std::string::npos);
  for (const SettingDef& def : deployment_settings()) {
    const std::string entry = std::string("\n  ") + def.name + " ";
    const auto at = help.find(entry);
    ASSERT_NE(at, std::string::npos) << def.name;
    EXPECT_EQ(help.find(entry, at + 1), std::string::npos) << def.name;
    const auto value_at = help.find(" [" + shown_value(def.setting) + "]\n", at);
    EXPECT_NE(value_at, std::string::npos) << def.name;
  }
}

}  // namespace
}  // namespace stormlark
