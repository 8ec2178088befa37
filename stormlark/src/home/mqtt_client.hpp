#pragma once
// A connection to an MQTT broker, kept up in the background on the run loop
// with libmosquitto, for a client that publishes and listens to a few
// topics of its own choosing (subscribed again on every connection).
//
// libmosquitto is driven from the loop, not from a thread of its own: its
// socket is watched by the loop's reactor and its timer work
// (mosquitto_loop_misc: keep-alive pings, a broker that stopped answering)
// runs from a loop timer every quarter keep-alive. Lookups and pushes run on the same
// loop without blocking it, so pings and acknowledgements flow while one is
// pending, and everything the client holds is touched by one thread. Its
// own network thread would have been no simpler: mosquitto_loop_forever
// gives up for good after some errors (a failed TLS handshake, a TLS read
// error such as a broker that restarts without closing its sessions), so
// its reconnects would have needed watching from here anyway, and every
// hand-over to the loop (connection news for the console) would have
// crossed threads.
//
// The one blocking step is libmosquitto's connect call, which resolves the
// broker's name with getaddrinfo; it runs on a short-lived helper thread so
// that a slow name server never holds the feed. That call cannot be
// cancelled, so the thread co-owns everything it touches (the fresh handle,
// the TLS context, libmosquitto itself) and tells the loop it is done
// through a descriptor of its own: a client destroyed meanwhile simply lets
// go, and the thread frees what is left when the call returns. The TCP
// connect, the TLS handshake and the MQTT CONNECT that follow are
// non-blocking and run on the loop, bounded by MQTT_CONNECT_TIMEOUT from
// the moment the connect call has returned.
//
// Every attempt gets a new handle: messages are dropped while there is no
// connection (publish says so), and nothing queued for a lost connection
// is sent on the next one. Failed attempts are retried after 1 s, doubling
// to 60 s; a connection that was up and is lost is retried after 1 s.

#include "mqtt_payloads.hpp"
#include "mqtt_settings.hpp"
#include "mqtt_tls.hpp"
#include "run_loop.hpp"

#include "common/error.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct mosquitto;

namespace stormlark {

inline constexpr std::chrono::seconds MQTT_KEEPALIVE{60};
inline constexpr std::chrono::seconds MQTT_CONNECT_TIMEOUT{30};
inline constexpr std::chrono::seconds MQTT_FIRST_RETRY_DELAY{1};
inline constexpr std::chrono::seconds MQTT_LAST_RETRY_DELAY{60};

struct MqttConnectionChange {
  enum class Kind {
    Connected,  // the broker accepted the connection
    Lost,       // a connection that was up has ended
    Refused,    // an attempt failed: no connection, TLS, or the broker said no
  };
  Kind kind = Kind::Connected;
  std::string reason;  // Lost, Refused: what happened (never a password)
};

class MqttClient {
 public:
  // Told of every connection that comes up or ends and of every failed
  // attempt, on the loop, never from inside libmosquitto.
  using OnChange = std::function<void(const MqttConnectionChange&)>;
  // The topics to subscribe to (QoS 1) on every connection, and what to do
  // with each message that comes, on the loop.
  struct Listening {
    std::vector<std::string> topics;
    std::function<void(const MqttMessage&)> on_message;
  };

  // `tls` only for mqtts. The broker publishes `will` (QoS 1) when the
  // connection ends without a goodbye, the process killed included.
  static common::Result<std::unique_ptr<MqttClient>> create(MqttBroker broker, std::unique_ptr<BrokerTls> tls,
                                                            MqttMessage will, RunLoop::executor_type executor,
                                                            OnChange on_change, Listening listening = {});
  // Ends the attempt or connection in progress and cancels every wait it
  // armed; a run() still suspended returns without touching the client, and
  // OnChange is not called again.
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Connects, serves the connection and reconnects, until cancelled or the
  // client is destroyed.
  LoopAwaitable<void> run();

  // Hands the message (QoS 1) to the connection; false when there is none
  // (the message is dropped) or libmosquitto refused it.
  bool publish(const MqttMessage& message);

  // For an orderly stop: publishes `last` and, once the broker has
  // acknowledged it, ends the connection with a DISCONNECT, after which the
  // broker drops the will; done once the DISCONNECT is written or
  // `deadline` has come. From then
  // on the client makes no new attempt and tells of no change. Without a
  // connection there is no one to say goodbye to, and the broker's will
  // speaks when the process has gone.
  LoopAwaitable<void> say_goodbye(MqttMessage last, std::chrono::steady_clock::time_point deadline);

  struct Library;
  struct Link;
  struct Session;

 private:
  struct AttemptEnd {
    bool was_up = false;
    std::string reason;
  };

  MqttClient(std::shared_ptr<const Library> library, MqttBroker broker, std::shared_ptr<BrokerTls> tls,
             MqttMessage will, RunLoop::executor_type executor, OnChange on_change, Listening listening);
  common::Result<void> configure(::mosquitto* handle) const;
  LoopAwaitable<AttemptEnd> attempt(std::weak_ptr<const char> alive);
  bool publish(const MqttMessage& message, int* message_id);
  void drive(const std::shared_ptr<Session>& session);
  void tick(const std::shared_ptr<Session>& session);
  void arm(const std::shared_ptr<Session>& session);

  std::shared_ptr<const Library> library_;
  MqttBroker broker_;
  std::shared_ptr<BrokerTls> tls_;  // shared with the handles made from its context
  MqttMessage will_;
  RunLoop::executor_type executor_;
  OnChange on_change_;
  Listening listening_;
  LoopTimer retry_pause_;
  std::shared_ptr<Session> session_;  // the attempt in progress
  bool leaving_ = false;              // said goodbye: no more attempts
  // Gone with the client: the coroutines check it after every wait.
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace stormlark
