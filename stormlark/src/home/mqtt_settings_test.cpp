#include "mqtt_settings.hpp"

#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace stormlark {
namespace {

using common::testing::ScopedEnv;

TEST(ParseBrokerUrl, ReadsSchemeHostPortAndCredentials) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    std::uint16_t port;
    std::optional<std::string> username, password;
    const char* shown;
  };
  const Case cases[] = {
      {"mqtt://broker.lan", false, "broker.lan", 1883, {}, {}, "mqtt://broker.lan"},
      {"mqtts://broker.lan", true, "broker.lan", 8883, {}, {}, "mqtts://broker.lan"},
      {"MQTTS://broker.lan:9883/", true, "broker.lan", 9883, {}, {}, "MQTTS://broker.lan:9883"},
      {"mqtt://127.0.0.1:1884", false, "127.0.0.1", 1884, {}, {}, "mqtt://127.0.0.1:1884"},
      {"mqtt://[::1]:1884", false, "::1", 1884, {}, {}, "mqtt://[::1]:1884"},
      {"mqtt://home@broker.lan", false, "broker.lan", 1883, "home", {}, "mqtt://home@broker.lan"},
      {"mqtt://home:s3cret@broker.lan", false, "broker.lan", 1883, "home", "s3cret", "mqtt://home:****@broker.lan"},
      {"mqtt://h%40me:p%3Aw%2F@broker.lan:1", false, "broker.lan", 1, "h@me", "p:w/", "mqtt://h%40me:****@broker.lan:1"},
      {"mqtt://home:@broker.lan", false, "broker.lan", 1883, "home", "", "mqtt://home:****@broker.lan"},
  };
  for (const Case& c : cases) {
    const auto broker = parse_broker_url(c.url);
    ASSERT_TRUE(broker) << c.url << ": " << broker.error().message;
    EXPECT_EQ(broker->tls, c.tls) << c.url;
    EXPECT_EQ(broker->host, c.host) << c.url;
    EXPECT_EQ(broker->port, c.port) << c.url;
    EXPECT_EQ(broker->username, c.username) << c.url;
    EXPECT_EQ(broker->password, c.password) << c.url;
    EXPECT_EQ(broker->shown_url, c.shown) << c.url;
  }
}

TEST(ParseBrokerUrl, RefusesWhatIsNoBrokerWithoutRepeatingTheText) {
  const char* refused[] = {
      "broker.lan:1883",                   // no scheme
      "http://u:s3cret@broker.lan",        // another scheme
      "mqtt://",                           // no host
      "mqtt://u:s3cret@broker.lan:0",      // no such port
      "mqtt://u:s3cret@broker.lan:65536",
      "mqtt://u:s3cret@broker.lan:99999",  // beyond 65535, not port 34463
      "mqtt://u:s3cret@broker.lan:+1883",
      "mqtt://u:s3cret@broker.lan:",
      "mqtt://u:s3cret@broker.lan/topic",  // a path
      "mqtt://u:s3cret@broker.lan?x=1",
      "mqtt://u:s3cret@[v1.x]",            // an IP literal of the future
      "mqtt://u:s3cret@bro ker",
  };
  for (const char* url : refused) {
    const auto broker = parse_broker_url(url);
    ASSERT_FALSE(broker) << url;
    std::string text = broker.error().message;
    for (const std::string& cause : broker.error().causes) text += ": " + cause;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << url << " -> " << text;
  }
}

TEST(MqttSettingsFromEnv, TakesCredentialsFromTheVariablesFirstAndSanitisesThePrefix) {
  struct Case {
    const char* name;
    const char* url;
    const char* username;
    const char* password;
    const char* prefix;
    std::optional<std::string> expect_user, expect_password, expect_prefix;
  };
  const Case cases[] = {
      {"URL alone", "mqtt://u:p@h", nullptr, nullptr, nullptr, "u", "p", std::nullopt},
      {"variables replace the URL's", "mqtt://u:p@h", "home", "s3cret", nullptr, "home", "s3cret", std::nullopt},
      {"a password for the URL's user", "mqtt://u@h", nullptr, "s3cret", nullptr, "u", "s3cret", std::nullopt},
      {"empty variables count as unset", "mqtt://u:p@h", "", "", "", "u", "p", std::nullopt},
      {"prefix", "mqtt://h", nullptr, nullptr, "/home/+/", std::nullopt, std::nullopt, "home/_"},
  };
  for (const Case& c : cases) {
    ScopedEnv url("STORMLARK_MQTT_URL", c.url);
    ScopedEnv username("STORMLARK_MQTT_USERNAME", c.username);
    ScopedEnv password("STORMLARK_MQTT_PASSWORD", c.password);
    ScopedEnv prefix("STORMLARK_MQTT_PREFIX", c.prefix);
    const auto settings = mqtt_settings_from_env();
    ASSERT_TRUE(settings) << c.name << ": " << settings.error().message;
    ASSERT_TRUE(*settings) << c.name;
    EXPECT_EQ((*settings)->broker.username, c.expect_user) << c.name;
    EXPECT_EQ((*settings)->broker.password, c.expect_password) << c.name;
    EXPECT_EQ((*settings)->prefix, c.expect_prefix) << c.name;
  }
}

TEST(MqttSettingsFromEnv, IsOffWithoutAUrlAndNamesTheBadVariable) {
  {
    ScopedEnv url("STORMLARK_MQTT_URL", "");
    ScopedEnv password("STORMLARK_MQTT_PASSWORD", "s3cret");
    const auto settings = mqtt_settings_from_env();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(*settings);
  }
  struct Case {
    const char* url;
    const char* password;
    const char* prefix;
    const char* variable;
  };
  const Case cases[] = {
      {"ftp://h", nullptr, nullptr, "STORMLARK_MQTT_URL"},
      {"mqtt://h", "s3cret", nullptr, "STORMLARK_MQTT_PASSWORD"},  // no user to go with it
      {"mqtt://:s3cret@h", nullptr, nullptr, "STORMLARK_MQTT_URL"},
      {"mqtt://h", nullptr, "//", "STORMLARK_MQTT_PREFIX"},
      // Home Assistant's own topics: its status, or discovery messages.
      {"mqtt://h", nullptr, "homeassistant", "STORMLARK_MQTT_PREFIX"},
      {"mqtt://h", nullptr, "/homeassistant/stormlark", "STORMLARK_MQTT_PREFIX"},
  };
  for (const Case& c : cases) {
    ScopedEnv url("STORMLARK_MQTT_URL", c.url);
    ScopedEnv username("STORMLARK_MQTT_USERNAME", nullptr);
    ScopedEnv password("STORMLARK_MQTT_PASSWORD", c.password);
    ScopedEnv prefix("STORMLARK_MQTT_PREFIX", c.prefix);
    const auto settings = mqtt_settings_from_env();
    ASSERT_FALSE(settings) << c.url;
    EXPECT_EQ(settings.error().message, c.variable) << c.url;
  }
}

}  // namespace
}  // namespace stormlark
