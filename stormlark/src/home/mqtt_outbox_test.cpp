/*
 * Checks the outbox by what comes out of it. A table of cases adds messages in order, drains the
 * outbox and compares the sequence and the drop count; a separate test repeats three messages many
 * times to check the bound on what waits. The helpers fix the delivery kind of each message, so a
 * case shows little more than its payloads and their order.
 */
#include "mqtt_outbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

MqttMessage strike_message(const char* payload) { return {"t/strike", payload, false, MqttDelivery::Droppable}; }
MqttMessage state_message(const char* payload) { return {"t/state", payload, true, MqttDelivery::Latest}; }
// Only a retained Keep message is compared with those waiting, so a case that passes false for
// `retain` gets both copies out.
MqttMessage kept_message(const char* topic, const char* payload, bool retain = true) {
  return {topic, payload, retain, MqttDelivery::Keep};
}

struct OutboxCase {
  const char* name;
  std::size_t droppable_limit;
  std::vector<MqttMessage> added;
  std::vector<std::string> taken;  // "topic=payload", oldest first
  std::size_t dropped;
};

class MqttOutboxPolicy : public ::testing::TestWithParam<OutboxCase> {};

TEST_P(MqttOutboxPolicy, KeepsWhatEachKindOfMessageIsFor) {
  MqttOutbox outbox(GetParam().droppable_limit);
  for (const MqttMessage& message : GetParam().added) outbox.add(message);
  std::vector<std::string> taken;
  while (auto message = outbox.take()) taken.push_back(message->topic + "=" + message->payload);
  EXPECT_EQ(taken, GetParam().taken);
  EXPECT_EQ(outbox.dropped(), GetParam().dropped);
  EXPECT_TRUE(outbox.empty());
}

// In TheOldestStrikesGoFirst the limit is 2: strike 3 pushes out 1 and strike 4 pushes out 2, two
// drops, while the status stays in front. In TheNewestStateTakesTheWaitingOnesPlace b and then c
// overwrite a where it stands, so c leaves before strike 1 although it was added later, and
// nothing counts as dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MqttOutboxPolicy,
    ::testing::Values(
        OutboxCase{"InOrderWhileUnderTheBound",
                   3,
                   {kept_message("t/status", "online"), strike_message("1"), state_message("a"), strike_message("2")},
                   {"t/status=online", "t/strike=1", "t/state=a", "t/strike=2"},
                   0},
        OutboxCase{"TheOldestStrikesGoFirst",
                   2,
                   {strike_message("1"), kept_message("t/status", "online"), strike_message("2"), strike_message("3"),
                    strike_message("4")},
                   {"t/status=online", "t/strike=3", "t/strike=4"},
                   2},
        OutboxCase{"TheNewestStateTakesTheWaitingOnesPlace",
                   5,
                   {state_message("a"), strike_message("1"), state_message("b"), state_message("c")},
                   {"t/state=c", "t/strike=1"},
                   0},
        OutboxCase{"KeptMessagesAreNeverDroppedHoweverManyStrikesCome",
                   1,
                   {kept_message("t/status", "online"), strike_message("1"), kept_message("ha/a/config", "{}"),
                    strike_message("2"), kept_message("ha/old/config", ""), strike_message("3")},
                   {"t/status=online", "ha/a/config={}", "ha/old/config=", "t/strike=3"},
                   2},
        OutboxCase{"ARetainedMessageAlreadyWaitingIsNotQueuedTwice",
                   5,
                   {kept_message("ha/a/config", "{}"), kept_message("ha/a/config", "{}"),
                    kept_message("ha/a/config", "{\"v\":2}"), kept_message("t/note", "x", false),
                    kept_message("t/note", "x", false)},
                   {"ha/a/config={}", "ha/a/config={\"v\":2}", "t/note=x", "t/note=x"},
                   0},
        OutboxCase{"NoRoomForStrikesDropsEachOne",
                   0,
                   {strike_message("1"), state_message("a"), strike_message("2")},
                   {"t/state=a"},
                   2}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What is left is 100 strikes, one state and one status, 102 messages: each new state overwrites
// the waiting one and the repeated status is skipped. The other 9,900 strikes are the dropped
// ones; replaced states and skipped statuses do not add to that count.
TEST(MqttOutbox, StaysBoundedUnderAStormOfStrikesAndStates) {
  MqttOutbox outbox;
  for (int i = 0; i < 10'000; ++i) {
    outbox.add(strike_message("s"));
    outbox.add(state_message("a"));
    outbox.add(kept_message("t/status", "online"));
  }
  EXPECT_EQ(outbox.size(), MQTT_WAITING_DROPPABLE + 2);
  EXPECT_EQ(outbox.dropped(), 10'000 - MQTT_WAITING_DROPPABLE);
}

}  // namespace
}  // namespace stormlark
