/*
 * Checks the payload builders against exact JSON text and the discovery configurations against the
 * state they describe. Comparing whole strings also fixes the order of the keys, the number format
 * and which members are missing or null. The discovery test parses the messages instead and looks
 * up each member named by a template in a real state payload, so the two cannot drift apart
 * unnoticed.
 */
#include "mqtt_payloads.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace stormlark {
namespace {

// A strike whose values all need shortening: 12.345678 km becomes 12.35, the bearing 45.0, and the
// time keeps milliseconds in its text but full nanoseconds in time_ns.
StrikeFacts riga_strike() {
  StrikeFacts strike;
  strike.time_ns = 1'700'000'000'123'456'789;
  strike.lat = 57.05;
  strike.lon = 24.2;
  strike.distance_km = 12.345678;
  strike.bearing_deg = 44.99563645534488;
  strike.place = "Rīga, Latvija";
  strike.delay = 2.5;
  return strike;
}

TEST(StrikePayload, GivesTimePositionDistanceBearingPlaceAndDelay) {
  struct Case {
    const char* name;
    StrikeFacts strike;
    std::string json;
  };
  StrikeFacts no_place = riga_strike();
  no_place.place.reset();
  StrikeFacts whole = riga_strike();
  // Must be written as 8.0, not 8, so that the member is a floating-point number in every message.
  whole.distance_km = 8.0;
  whole.bearing_deg = 359.96;  // rounds to 360.0 but is named by its own sector
  const Case cases[] = {
      {"place known", riga_strike(),
       R"({"bearing_deg":45.0,"compass":"NE","delay":2.5,"distance_km":12.35,"lat":57.05,"lon":24.2,)"
       R"("place":"Rīga, Latvija","time":"2023-11-14T22:13:20.123Z","time_ns":1700000000123456789})"},
      {"place not known: no place member", no_place,
       R"({"bearing_deg":45.0,"compass":"NE","delay":2.5,"distance_km":12.35,"lat":57.05,"lon":24.2,)"
       R"("time":"2023-11-14T22:13:20.123Z","time_ns":1700000000123456789})"},
      {"whole numbers stay floating point", whole,
       R"({"bearing_deg":360.0,"compass":"N","delay":2.5,"distance_km":8.0,"lat":57.05,"lon":24.2,)"
       R"("place":"Rīga, Latvija","time":"2023-11-14T22:13:20.123Z","time_ns":1700000000123456789})"},
  };
  for (const Case& c : cases) EXPECT_EQ(strike_payload(c.strike), c.json) << c.name;
}

TEST(StatePayload, GivesNullForWhatIsNotKnownYet) {
  // A default state has neither tracking nor a centre, so the expected text has no approach or
  // center members, not even as null.
  HomeState quiet;
  EXPECT_EQ(state_payload(quiet),
            R"({"feed":false,"last_bearing_deg":null,"last_compass":null,"last_distance_km":null,"last_time":null,)"
            R"("nearest_30min_km":null,"storm_nearby":false,"strikes_10min":0,"strikes_30min":0})");

  HomeState storm;
  // 181.25 lies exactly halfway between two one-decimal values and is expected as 181.2, not
  // 181.3.
  storm.last = LastStrike{1'700'000'000'123'456'789, 12.345678, 181.25};
  storm.strikes_10min = 3;
  storm.strikes_30min = 7;
  // Nearer than the last strike at 12.35 km, which shows that the two distances are reported
  // separately.
  storm.nearest_30min_km = 4.004;
  storm.storm_nearby = true;
  storm.feed = true;
  EXPECT_EQ(state_payload(storm),
            R"({"feed":true,"last_bearing_deg":181.2,"last_compass":"S","last_distance_km":12.35,)"
            R"("last_time":"2023-11-14T22:13:20.123Z","nearest_30min_km":4.0,"storm_nearby":true,)"
            R"("strikes_10min":3,"strikes_30min":7})");
}

TEST(DiscoveryMessages, DescribeOneDeviceWhoseEntitiesReadTheState) {
  const MqttTopics topics = mqtt_topics(std::nullopt, "riga");
  const std::vector<MqttMessage> messages = discovery_messages(topics, "9.8.7");
  // An empty state is enough here, because unknown values are still present as null members.
  const boost::json::object state = boost::json::parse(state_payload(HomeState{})).as_object();

  std::set<std::string> topics_seen;
  std::set<std::string> unique_ids;
  // regex_match needs the whole topic to fit, so nothing may precede or follow this pattern.
  const std::regex config_topic("homeassistant/(sensor|binary_sensor)/stormlark_riga/[a-z0-9_]+/config");
  const std::regex state_member(R"(value_json\.([a-z0-9_]+))");
  for (const MqttMessage& message : messages) {
    SCOPED_TRACE(message.topic);
    EXPECT_TRUE(message.retain);
    EXPECT_TRUE(std::regex_match(message.topic, config_topic));
    topics_seen.insert(message.topic);
    const boost::json::object config = boost::json::parse(message.payload).as_object();
    unique_ids.insert(std::string(config.at("unique_id").as_string()));
    EXPECT_EQ(config.at("state_topic"), "stormlark/riga/state");
    EXPECT_EQ(config.at("availability_topic"), "stormlark/riga/status");
    const boost::json::object& device = config.at("device").as_object();
    EXPECT_EQ(device.at("identifiers"), boost::json::array{"stormlark_riga"});
    EXPECT_EQ(device.at("name"), "Stormlark riga");
    EXPECT_EQ(device.at("sw_version"), "9.8.7");
    EXPECT_EQ(config.at("origin"), (boost::json::object{{"name", "stormlark"}, {"sw_version", "9.8.7"}}));
    // Every member a template reads is one the state message has.
    for (const char* key : {"value_template", "json_attributes_template"}) {
      // Entities without attributes, which is most of them, have no second template to check.
      if (!config.contains(key)) continue;
      const std::string text(config.at(key).as_string());
      // The iterator refers into `text`, which is why the template is copied to a named string
      // first. Capture group 1 is the member's name without "value_json.", and a default-built
      // iterator marks the end.
      for (std::sregex_iterator it(text.begin(), text.end(), state_member), end; it != end; ++it)
        EXPECT_TRUE(state.contains((*it)[1].str())) << (*it)[1].str();
    }
  }
  // Tracking is off by default, so the approach entities are not counted. The sets must be as
  // large as the list: a smaller one would mean two entities share a topic or an id.
  EXPECT_EQ(messages.size(), 8u);
  EXPECT_EQ(topics_seen.size(), messages.size());
  EXPECT_EQ(unique_ids.size(), messages.size());
  EXPECT_TRUE(topics_seen.count("homeassistant/binary_sensor/stormlark_riga/storm_nearby/config"));
  EXPECT_TRUE(topics_seen.count("homeassistant/binary_sensor/stormlark_riga/feed/config"));
  EXPECT_TRUE(topics_seen.count("homeassistant/sensor/stormlark_riga/last_time/config"));
}

TEST(DiscoveryMessages, NameTheDeviceAfterAConfiguredPrefix) {
  // The configured prefix takes the place of the usual base, so the "t" appears in neither the
  // name nor the identifier. The slash stays in the name but becomes an underscore in the
  // identifier.
  const std::vector<MqttMessage> messages = discovery_messages(mqtt_topics(std::string("home/storm"), "t"), "1");
  // Looking at one message is enough, as the same device object goes into each.
  const boost::json::object config = boost::json::parse(messages.front().payload).as_object();
  EXPECT_EQ(config.at("device").at("name"), "Stormlark home/storm");
  EXPECT_EQ(config.at("device").at("identifiers"), boost::json::array{"home_storm"});
}

}  // namespace
}  // namespace stormlark
