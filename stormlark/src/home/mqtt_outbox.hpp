#pragma once
// The messages of one connection that wait for the broker to acknowledge
// earlier ones before they are handed to libmosquitto, which keeps every
// message it is given until the broker acknowledges it. A broker that takes
// publishes and never acknowledges them would otherwise grow that store
// for as long as strikes come. What waits here is bounded by what each
// message is for (its MqttDelivery):
//   Droppable (strikes): at most MQTT_WAITING_DROPPABLE wait; a new one
//     pushes out the oldest, since a late strike is worth less than a
//     recent one and the state counts them all anyway;
//   Latest (the state): a newer message on the same topic takes the
//     waiting one's place, so it goes out no later than the older would;
//   Keep (the status, the discovery, a cleared configuration): never
//     dropped; a retained message the same as one already waiting is not
//     queued twice, which bounds them by the topics the output uses.
// Messages leave in the order they came, apart from those replaced.

#include "mqtt_payloads.hpp"

#include <cstddef>
#include <deque>
#include <optional>

namespace stormlark {

inline constexpr std::size_t MQTT_WAITING_DROPPABLE = 100;

class MqttOutbox {
 public:
  explicit MqttOutbox(std::size_t droppable_limit = MQTT_WAITING_DROPPABLE) : droppable_limit_(droppable_limit) {}

  void add(MqttMessage message);
  // The oldest waiting message, taken out; nothing when none waits.
  std::optional<MqttMessage> take();
  void clear();

  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }
  // Droppable messages pushed out so far.
  std::size_t dropped() const { return dropped_; }

 private:
  std::deque<MqttMessage> waiting_;
  std::size_t droppable_limit_;
  std::size_t droppable_waiting_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace stormlark
