#pragma once
// The JSON messages the notifier publishes over MQTT, each a compact object
// with its keys in order: one per strike inside the area, the retained
// state, and the retained Home Assistant discovery configurations that turn
// the state into a device with sensors.

#include "mqtt_topics.hpp"
#include "strike_history.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stormlark {

// What may become of a message that has to wait for the broker
// (mqtt_outbox.hpp): whether it may be lost when messages pile up.
enum class MqttDelivery {
  Keep,       // never dropped: the status, the discovery, a cleared configuration
  Latest,     // only the newest of its topic matters: the state
  Droppable,  // the oldest go first when too many wait: strikes
};

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  MqttDelivery delivery = MqttDelivery::Keep;
};

// One strike inside the area, as its message tells it.
struct StrikeFacts {
  std::int64_t time_ns = 0;
  double lat = 0;  // corrected position
  double lon = 0;
  double distance_km = 0;
  double bearing_deg = 0;
  std::optional<std::string> place;  // left out when not known
  double delay = 0;
};

// {"bearing_deg","compass","delay","distance_km","lat","lon","place"?,"time","time_ns"}:
// distances to two decimals and the bearing to one, as people read them;
// the position and the delay as the feed gave them.
std::string strike_payload(const StrikeFacts& strike);

// {"last_bearing_deg","last_compass","last_distance_km","last_time",
//  "nearest_30min_km","storm_nearby","strikes_10min","strikes_30min"}, with
// null for what is not known yet; with tracking also "approaching" and the
// nearest approaching cell's "approach_*" values (null while none comes);
// with a centre that follows the user, "center_lat" and "center_lon".
std::string state_payload(const HomeState& state);

// One retained configuration per entity: sensors for the last strike's
// distance, time and bearing, the counts in 10 and 30 minutes and the
// nearest in 30 minutes, and a binary sensor for a storm nearby; all of one
// device, all read from the state topic and unavailable while the status
// topic says offline.
// With `tracking` (approach warnings on), also the nearest approaching
// cell's distance, bearing, speed, heading and expected arrival, and a
// binary sensor for a cell on its way.
std::vector<MqttMessage> discovery_messages(const MqttTopics& topics, std::string_view version,
                                            bool tracking = false);

}  // namespace stormlark
