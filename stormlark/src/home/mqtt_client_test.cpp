#include "mqtt_client.hpp"

#include "loop_signal.hpp"

#include "tests/support/loopback_listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;
using test_support::LoopbackListener;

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
          broker.send(std::string("\x20\x02\x00\x00", 4));  // CONNACK: accepted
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

}  // namespace
}  // namespace stormlark
