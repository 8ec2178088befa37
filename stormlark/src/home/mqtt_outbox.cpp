/*
 * Applies each message's delivery kind on the way in, so that take() has only to pop the front.
 * add() either returns early, having dropped, replaced or skipped a message, or reaches the one
 * push at its end. droppable_waiting_ mirrors the number of Droppable entries in the deque, and
 * every change to the deque has to keep it in step.
 */
#include "mqtt_outbox.hpp"

#include <algorithm>

namespace stormlark {

void MqttOutbox::add(MqttMessage message) {
  switch (message.delivery) {
    case MqttDelivery::Droppable:
      if (droppable_limit_ == 0) {
        ++dropped_;
        return;
      }
      if (droppable_waiting_ == droppable_limit_) {
        // The count equals a limit above zero here, so the search finds an entry and erase() is
        // not given end().
        const auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [](const MqttMessage& waiting) {
          return waiting.delivery == MqttDelivery::Droppable;
        });
        waiting_.erase(oldest);
        --droppable_waiting_;
        ++dropped_;
      }
      ++droppable_waiting_;
      break;
    case MqttDelivery::Latest: {
      const auto older = std::find_if(waiting_.begin(), waiting_.end(), [&message](const MqttMessage& waiting) {
        return waiting.delivery == MqttDelivery::Latest && waiting.topic == message.topic;
      });
      if (older != waiting_.end()) {
        *older = std::move(message);
        return;
      }
      break;
    }
    case MqttDelivery::Keep:
      if (message.retain && std::any_of(waiting_.begin(), waiting_.end(), [&message](const MqttMessage& waiting) {
            return waiting.delivery == MqttDelivery::Keep && waiting.retain && waiting.topic == message.topic &&
                   waiting.payload == message.payload;
          }))
        return;
      break;
  }
  waiting_.push_back(std::move(message));
}

std::optional<MqttMessage> MqttOutbox::take() {
  if (waiting_.empty()) return std::nullopt;
  MqttMessage message = std::move(waiting_.front());
  waiting_.pop_front();
  if (message.delivery == MqttDelivery::Droppable) --droppable_waiting_;
  return message;
}

// dropped_ stays as it is: messages cleared here do not count as pushed out.
void MqttOutbox::clear() {
  waiting_.clear();
  droppable_waiting_ = 0;
}

}  // namespace stormlark
