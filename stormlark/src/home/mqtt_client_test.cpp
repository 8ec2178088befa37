#include "mqtt_client.hpp"

#include "loop_signal.hpp"

#include "tests/support/loopback_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;
using test_support::LoopbackListener;

// CONNACK under MQTT 5: no session present, success, no properties.
const std::string MQTT5_CONNACK_ACCEPTED("\x20\x03\x00\x00\x00", 5);

// How far the client has got when it is destroyed.
enum class Stage {
  ConnectCall,     // the helper thread's connect call is (most likely) still running
  AwaitingAnswer,  // CONNECT sent, the broker silent
  Connected,       // CONNACK received and announced
};

struct DestructionCase {
  const char* name;
  Stage stage;
};

class MqttClientDestruction : public ::testing::TestWithParam<DestructionCase> {};

// A client destroyed at any step must cancel its waits (run() returns only
// once none is left), let its run() end without touching it, say nothing
// more, and drop the broker connection; the asan build checks that no
// handler and no helper thread touches the freed client.
TEST_P(MqttClientDestruction, EndsItsWaitsAndRunWithoutTouchingTheClient) {
  RunLoop loop;
  LoopbackListener broker(loop.get_executor());
  LoopSignal connected(loop.get_executor());
  std::vector<MqttConnectionChange::Kind> changes;
  MqttBroker address;
  address.host = "127.0.0.1";
  address.port = static_cast<std::uint16_t>(broker.port());
  auto made = MqttClient::create(address, nullptr, MqttMessage{"t/status", "offline", true}, loop.get_executor(),
                                 [&](const MqttConnectionChange& change) {
                                   changes.push_back(change.kind);
                                   if (change.kind == MqttConnectionChange::Kind::Connected) connected.notify();
                                 });
  ASSERT_TRUE(made);
  std::unique_ptr<MqttClient> client = std::move(*made);
  bool run_ended = false;
  std::exception_ptr run_failure;
  asio::co_spawn(loop.get_executor(), client->run(), [&](std::exception_ptr e) {
    run_ended = true;
    run_failure = e;
  });
  std::size_t changes_before_destruction = 0;
  asio::co_spawn(
      loop.get_executor(),
      [&]() -> LoopAwaitable<void> {
        if (GetParam().stage != Stage::ConnectCall) {
          co_await broker.accept();
          co_await broker.readable();  // the CONNECT packet
        }
        if (GetParam().stage == Stage::Connected) {
          broker.send(MQTT5_CONNACK_ACCEPTED);
          co_await connected.wait();
        }
        changes_before_destruction = changes.size();
        client.reset();
      },
      asio::detached);
  loop.run();
  EXPECT_TRUE(run_ended);
  EXPECT_FALSE(run_failure);
  EXPECT_EQ(changes.size(), changes_before_destruction);
  if (GetParam().stage != Stage::ConnectCall) {
    EXPECT_TRUE(broker.client_hung_up());
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, MqttClientDestruction,
                         ::testing::Values(DestructionCase{"InTheConnectCall", Stage::ConnectCall},
                                           DestructionCase{"AwaitingTheBrokersAnswer", Stage::AwaitingAnswer},
                                           DestructionCase{"Connected", Stage::Connected}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// libmosquitto's smallest keep-alive.
constexpr std::chrono::seconds SHORT_KEEPALIVE{5};

// An idle connection still sends a ping a keep-alive after the last packet
// out, though the client looks at the keep-alive only every quarter of it;
// nothing else goes out meanwhile.
TEST(MqttClientKeepAlive, PingsGoOutAtTheirTimesWhileIdle) {
  RunLoop loop;
  LoopbackListener broker(loop.get_executor());
  MqttBroker address;
  address.host = "127.0.0.1";
  address.port = static_cast<std::uint16_t>(broker.port());
  auto made = MqttClient::create(address, nullptr, MqttMessage{"t/status", "offline", true}, loop.get_executor(),
                                 [](const MqttConnectionChange&) {}, {}, {}, SHORT_KEEPALIVE);
  ASSERT_TRUE(made);
  std::unique_ptr<MqttClient> client = std::move(*made);
  asio::co_spawn(loop.get_executor(), client->run(), asio::detached);
  std::vector<std::chrono::steady_clock::duration> pings;  // after the CONNACK
  std::vector<std::string> others;
  asio::co_spawn(
      loop.get_executor(),
      [&]() -> LoopAwaitable<void> {
        co_await broker.accept();
        co_await broker.readable();
        broker.receive();  // the CONNECT
        broker.send(MQTT5_CONNACK_ACCEPTED);
        const auto accepted = std::chrono::steady_clock::now();
        LoopTimer end_of_watch(loop.get_executor(), accepted + 2 * SHORT_KEEPALIVE + SHORT_KEEPALIVE / 2);
        end_of_watch.async_wait([&](boost::system::error_code) { client.reset(); });
        for (;;) {
          co_await broker.readable();
          const std::string packets = broker.receive();
          if (packets.empty()) break;  // closed by the client's end
          for (std::size_t at = 0; at < packets.size(); at += 2) {
            if (packets.compare(at, 2, std::string("\xC0\x00", 2)) != 0) {
              others.push_back(packets.substr(at));
              break;
            }
            pings.push_back(std::chrono::steady_clock::now() - accepted);
            broker.send(std::string("\xD0\x00", 2));  // PINGRESP
          }
        }
      },
      asio::detached);
  loop.run();
  EXPECT_TRUE(others.empty()) << others.size() << " packets other than pings";
  ASSERT_EQ(pings.size(), 2U);
  for (std::size_t i = 0; i < pings.size(); ++i) {
    // libmosquitto counts in whole seconds, and the tick may come a quarter
    // keep-alive late.
    const auto due = static_cast<int>(i + 1) * SHORT_KEEPALIVE;
    EXPECT_GE(pings[i], due - std::chrono::seconds(1)) << "ping " << i;
    EXPECT_LE(pings[i], due + SHORT_KEEPALIVE / 4 + std::chrono::seconds(1)) << "ping " << i;
  }
}

}  // namespace
}  // namespace stormlark
