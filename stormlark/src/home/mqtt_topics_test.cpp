#include "mqtt_topics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace stormlark {
namespace {

TEST(TopicLevel, ReplacesWhatATopicLevelCannotHoldOneForOne) {
  struct Case {
    std::string text;
    std::string level;
  };
  const Case cases[] = {
      {"storms", "storms"},
      {"my/topic", "my_topic"},
      {"a+b#c", "a_b_c"},
      {"$SYS", "_SYS"},
      {"a$b", "a$b"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there\x7f", "tab_here_"},
      {"rīga-zibens", "rīga-zibens"},        // UTF-8 is fine in a topic
      {"c1\xc2\x85here", "c1_here"},          // U+0085, a C1 control, is one character
      {"bad\xff\xfe", "bad__"},                // each ill-formed byte
      {"", "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_level(c.text), c.level) << c.text;
}

TEST(SanitizedPrefix, KeepsLevelsAndTrimsOuterSlashes) {
  struct Case {
    std::string prefix;
    std::string base;
  };
  const Case cases[] = {
      {"home/lightning", "home/lightning"},
      {"/home/lightning/", "home/lightning"},
      {"home//lightning", "home//lightning"},
      {"home/+/#", "home/_/_"},
      {"$share/x", "_share/x"},
      {"stormlark", "stormlark"},
  };
  for (const Case& c : cases) {
    const auto base = sanitized_prefix(c.prefix);
    ASSERT_TRUE(base) << c.prefix;
    EXPECT_EQ(*base, c.base) << c.prefix;
  }
  for (const char* nothing : {"/", "///"}) EXPECT_FALSE(sanitized_prefix(nothing)) << nothing;
}

TEST(HomeAssistantId, KeepsOnlyLettersDigitsUnderscoreAndHyphen) {
  struct Case {
    std::string text;
    std::string id;
  };
  const Case cases[] = {
      {"stormlark/t", "stormlark_t"},
      {"home/Lightning-2", "home_Lightning-2"},
      {"rīga", "r_ga"},  // one '_' per character, not per byte
      {"a b.c", "a_b_c"},
      {"", "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(home_assistant_id(c.text), c.id) << c.text;
}

// Two notifiers with different topics must not share a device, or each would
// overwrite the other's discovery. An id that plain letters, digits, '-'
// and '/' make stays as it was; any other base gets a hash of itself.
TEST(DeviceIdFor, DifferentBasesGiveDifferentIds) {
  struct Case {
    const char* base;
    const char* id;
  };
  const Case cases[] = {
      {"stormlark/mytopic", "stormlark_mytopic"},
      {"stormlark/my.topic", "stormlark_my_topic_93236528"},
      {"stormlark/my_topic", "stormlark_my_topic_bcaee479"},
      {"a/_/b", "a___b_ee631dff"},
      {"a/_b", "a__b_ef5f3550"},
      {"home/Lightning-2", "home_Lightning-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_id_for(c.base), c.id) << c.base;
  EXPECT_EQ(discovery_filter("stormlark_t"), "homeassistant/+/stormlark_t/+/config");
}

TEST(MqttTopics, HangUnderThePrefixOrUnderStormlarkAndTheNtfyTopic) {
  const MqttTopics by_topic = mqtt_topics(std::nullopt, "alerts/riga+1");
  EXPECT_EQ(by_topic.base, "stormlark/alerts_riga_1");
  EXPECT_EQ(by_topic.strike, "stormlark/alerts_riga_1/strike");
  EXPECT_EQ(by_topic.state, "stormlark/alerts_riga_1/state");
  EXPECT_EQ(by_topic.status, "stormlark/alerts_riga_1/status");
  EXPECT_EQ(by_topic.device_id, "stormlark_alerts_riga_1_d8a890ec");
  EXPECT_EQ(by_topic.legacy_device_id, "stormlark_alerts_riga_1");

  const MqttTopics by_prefix = mqtt_topics(std::string("home/lightning"), "ignored");
  EXPECT_EQ(by_prefix.strike, "home/lightning/strike");
  EXPECT_EQ(by_prefix.device_id, "home_lightning");
  EXPECT_EQ(by_prefix.legacy_device_id, std::nullopt) << "as it was";

  EXPECT_EQ(discovery_topic("binary_sensor", "home_lightning", "storm_nearby"),
            "homeassistant/binary_sensor/home_lightning/storm_nearby/config");
}

}  // namespace
}  // namespace stormlark
