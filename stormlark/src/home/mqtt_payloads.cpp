/*
 * Builds the JSON texts for strikes and for the state, and the Home Assistant discovery
 * configurations that explain the state. The two sides meet in the member names: state_payload()
 * writes them, and the value templates in the entity tables read them as value_json.<name>, so a
 * rename must be made in both. discovery_messages() joins each table entry with the topics and the
 * device description. Every payload goes through to_sorted_compact_json(), so the order in which
 * members are added here does not matter.
 */
#include "mqtt_payloads.hpp"

#include "bearing.hpp"
#include "utc_time_text.hpp"

#include "compact_json.hpp"
#include "common/number_format.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdlib>

namespace stormlark {

namespace {

// The double nearest to the value written with `decimals` digits, so that
// the message says what the console says (format_fixed's rounding).
double rounded(double value, int decimals) {
  // Goes through text: 12.345678 with 2 decimals becomes "12.35" and then the double nearest to
  // that, which is written as 12.35 again.
  return std::strtod(common::format_fixed(value, decimals).c_str(), nullptr);
}

double rounded_km(double km) { return rounded(km, 2); }
// Does not wrap around: 359.96 becomes 360.0, not 0.0.
double rounded_bearing(double degrees) { return rounded(degrees, 1); }

// One entity of the device; `object_id` names it in its topic and ids.
struct Entity {
  // The entity's kind in Home Assistant, "sensor" or "binary_sensor", which becomes part of its
  // discovery topic. These pointers refer to string literals, so an Entity can be moved or copied
  // without owning them.
  const char* component;
  const char* object_id;
  const char* name;
  const char* value_template;
  // Extra members: device class, unit, icon and the like.
  boost::json::object extra;
};

// The entities that are there with or without approach warnings. An object_id is part of the
// unique_id by which Home Assistant recognises an entity, so changing one makes a new entity
// instead of renaming the old one. The display precision affects only what is shown: distances
// arrive with two decimals and are shown with one.
std::vector<Entity> entities() {
  return {
      {"sensor", "last_distance", "Last strike distance", "{{ value_json.last_distance_km }}",
       {{"device_class", "distance"},
        {"unit_of_measurement", "km"},
        {"state_class", "measurement"},
        {"suggested_display_precision", 1}}},
      {"sensor", "last_time", "Last strike time", "{{ value_json.last_time }}", {{"device_class", "timestamp"}}},
      {"sensor", "last_bearing", "Last strike bearing", "{{ value_json.last_bearing_deg }}",
       {{"unit_of_measurement", "°"},
        {"icon", "mdi:compass-outline"},
        {"json_attributes_template", "{{ {'compass': value_json.last_compass} | tojson }}"}}},
      {"sensor", "strikes_10min", "Strikes in 10 minutes", "{{ value_json.strikes_10min }}",
       {{"unit_of_measurement", "strikes"}, {"state_class", "measurement"}, {"icon", "mdi:flash"}}},
      {"sensor", "strikes_30min", "Strikes in 30 minutes", "{{ value_json.strikes_30min }}",
       {{"unit_of_measurement", "strikes"}, {"state_class", "measurement"}, {"icon", "mdi:flash"}}},
      {"sensor", "nearest_30min", "Nearest strike in 30 minutes", "{{ value_json.nearest_30min_km }}",
       {{"device_class", "distance"},
        {"unit_of_measurement", "km"},
        {"state_class", "measurement"},
        {"suggested_display_precision", 1}}},
      {"binary_sensor", "storm_nearby", "Storm nearby", "{{ 'ON' if value_json.storm_nearby else 'OFF' }}",
       {{"device_class", "safety"}}},
      // "Storm nearby" cannot tell "no storm" from "no data"; this can.
      {"binary_sensor", "feed", "Feed", "{{ 'ON' if value_json.feed else 'OFF' }}",
       {{"device_class", "connectivity"}}},
  };
}

// With approach warnings: the nearest cell on its way. Its values are
// unknown (null, which Home Assistant's MQTT sensors show as unknown) while
// none comes.
std::vector<Entity> approach_entities() {
  // These templates read members that state_payload() writes only when the state has tracking set,
  // so they must be announced under the same condition.
  return {
      {"binary_sensor", "approaching", "Storm approaching", "{{ 'ON' if value_json.approaching else 'OFF' }}",
       {{"device_class", "safety"}}},
      {"sensor", "approach_distance", "Approaching storm distance", "{{ value_json.approach_distance_km }}",
       {{"device_class", "distance"},
        {"unit_of_measurement", "km"},
        {"state_class", "measurement"},
        {"suggested_display_precision", 0}}},
      {"sensor", "approach_bearing", "Approaching storm bearing", "{{ value_json.approach_bearing_deg }}",
       {{"unit_of_measurement", "°"},
        {"icon", "mdi:compass-outline"},
        {"json_attributes_template", "{{ {'compass': value_json.approach_compass} | tojson }}"}}},
      {"sensor", "approach_speed", "Approaching storm speed", "{{ value_json.approach_speed_kmh }}",
       {{"device_class", "speed"},
        {"unit_of_measurement", "km/h"},
        {"state_class", "measurement"},
        {"suggested_display_precision", 0}}},
      {"sensor", "approach_heading", "Approaching storm heading", "{{ value_json.approach_heading_deg }}",
       {{"unit_of_measurement", "°"}, {"icon", "mdi:weather-windy"}}},
      {"sensor", "approach_arrival", "Approaching storm arrival", "{{ value_json.approach_arrival }}",
       {{"device_class", "timestamp"}}},
  };
}

// "Stormlark mytopic" under the default prefix, "Stormlark <prefix>" under
// a configured one: the name Home Assistant builds entity ids from.
std::string device_name(const MqttTopics& topics) {
  constexpr std::string_view DEFAULT_PREFIX = "stormlark/";
  std::string_view base = topics.base;
  // substr() stops at the end of a shorter base, so the comparison holds for any length.
  // "stormlark/riga" gives "Stormlark riga", while "home/storm" stays whole as "Stormlark
  // home/storm".
  if (base.substr(0, DEFAULT_PREFIX.size()) == DEFAULT_PREFIX) base.remove_prefix(DEFAULT_PREFIX.size());
  return "Stormlark " + std::string(base);
}

}  // namespace

std::string strike_payload(const StrikeFacts& strike) {
  // The compass point comes from the unrounded bearing, so rounding cannot push a strike into the
  // neighbouring sector. Position and delay are passed on unrounded.
  boost::json::object message{{"time", iso8601_utc(strike.time_ns)},
                              {"time_ns", strike.time_ns},
                              {"lat", strike.lat},
                              {"lon", strike.lon},
                              {"distance_km", rounded_km(strike.distance_km)},
                              {"bearing_deg", rounded_bearing(strike.bearing_deg)},
                              {"compass", compass_point(strike.bearing_deg)},
                              {"delay", strike.delay}};
  if (strike.place) message["place"] = *strike.place;
  return to_sorted_compact_json(message);
}

std::string state_payload(const HomeState& state) {
  // The members that may be unknown start as null and are filled in below, so they are present in
  // every message and the templates find them even before the first strike.
  boost::json::object message{{"strikes_10min", state.strikes_10min},
                              {"strikes_30min", state.strikes_30min},
                              {"storm_nearby", state.storm_nearby},
                              {"feed", state.feed},
                              {"nearest_30min_km", nullptr},
                              {"last_distance_km", nullptr},
                              {"last_time", nullptr},
                              {"last_bearing_deg", nullptr},
                              {"last_compass", nullptr}};
  // Set apart from the last strike's values, as it may belong to a different strike.
  if (state.nearest_30min_km) message["nearest_30min_km"] = rounded_km(*state.nearest_30min_km);
  if (state.last) {
    message["last_distance_km"] = rounded_km(state.last->distance_km);
    message["last_time"] = iso8601_utc(state.last->time_ns);
    message["last_bearing_deg"] = rounded_bearing(state.last->bearing_deg);
    message["last_compass"] = compass_point(state.last->bearing_deg);
  }
  // Left out rather than null without a centre; no entity's template reads these two.
  if (state.centre) {
    message["center_lat"] = state.centre->lat;
    message["center_lon"] = state.centre->lon;
  }
  // Without tracking there are no approach members at all, in line with their entities not being
  // announced.
  if (state.tracking) {
    // True or false, never null, even when no cell comes.
    message["approaching"] = state.approaching.has_value();
    message["approach_distance_km"] = nullptr;
    message["approach_bearing_deg"] = nullptr;
    message["approach_compass"] = nullptr;
    message["approach_speed_kmh"] = nullptr;
    message["approach_heading_deg"] = nullptr;
    message["approach_arrival"] = nullptr;
    // `cell` refers to the optional itself, and the condition tests whether it holds a value;
    // otherwise the nulls above stay.
    if (const auto& cell = state.approaching) {
      message["approach_distance_km"] = rounded(cell->distance_km, 1);
      message["approach_bearing_deg"] = rounded_bearing(cell->bearing_deg);
      message["approach_compass"] = compass_point(cell->bearing_deg);
      message["approach_speed_kmh"] = rounded(cell->speed_kmh, 1);
      message["approach_heading_deg"] = rounded_bearing(cell->heading_deg);
      message["approach_arrival"] = iso8601_utc(cell->arrival_ns);
    }
  }
  return to_sorted_compact_json(message);
}

// Each configuration repeats the same device object: Home Assistant groups entities into one
// device by equal identifiers.
std::vector<MqttMessage> discovery_messages(const MqttTopics& topics, std::string_view version, bool tracking) {
  const boost::json::object device{{"identifiers", boost::json::array{topics.device_id}},
                                   {"name", device_name(topics)},
                                   {"manufacturer", "stormlark"},
                                   {"model", "Lightning notifier"},
                                   {"sw_version", version}};
  // Which program made the entities: Home Assistant names it in its log and
  // its device page.
  const boost::json::object origin{{"name", "stormlark"}, {"sw_version", version}};
  std::vector<MqttMessage> messages;
  std::vector<Entity> all = entities();
  // The approach entities follow the basic ones, and the temporary vector lives until the loop
  // ends, so its elements can be moved from.
  if (tracking)
    for (Entity& entity : approach_entities()) all.push_back(std::move(entity));
  for (Entity& entity : all) {
    // Takes the extra members out of the entity and adds the common ones to them; a common member
    // would replace an extra one of the same name.
    boost::json::object config = std::move(entity.extra);
    config["name"] = entity.name;
    // For instance "stormlark_riga" and "feed" give "stormlark_riga_feed".
    config["unique_id"] = topics.device_id + "_" + entity.object_id;
    config["state_topic"] = topics.state;
    config["value_template"] = entity.value_template;
    config["availability_topic"] = topics.status;
    config["device"] = device;
    config["origin"] = origin;
    // Home Assistant reads attributes from a topic of their own, so an entity with an attribute
    // template, such as a bearing, is pointed to the state again.
    if (config.contains("json_attributes_template")) config["json_attributes_topic"] = topics.state;
    // Retained, so that a Home Assistant that starts later still gets it from the broker. The
    // delivery stays at its default, Keep, so it is not dropped while waiting.
    messages.push_back({discovery_topic(entity.component, topics.device_id, entity.object_id),
                        to_sorted_compact_json(config), true});
  }
  return messages;
}

}  // namespace stormlark
