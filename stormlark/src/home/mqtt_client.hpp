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
//
// Publishing is bounded: at most MQTT_MAX_UNACKNOWLEDGED messages are in
// libmosquitto's hands unacknowledged at a time (it keeps each until the
// broker acknowledges it, however long that takes); the rest wait in the
// connection's outbox, which drops strikes oldest first and keeps only the
// newest state (mqtt_outbox.hpp). A connection is taken for lost when a
// message has gone unacknowledged for MQTT_ACKNOWLEDGE_TIMEOUT, or the
// broker has taken none of the bytes waiting in the socket for as long,
// long before the keep-alive would notice. The outbox belongs to its
// connection and goes with it: the output publishes the status, the
// discovery and the current state on every new connection anyway, and a
// strike that waited through a lost connection is old news, like those
// published while there was none, which are dropped too. The check needs no
// wake-up of its own while idle: its timer is armed only while a message
// is unacknowledged or bytes wait, and the keep-alive tick looks at the
// socket otherwise.
//
// The client speaks MQTT 5, for the broker's reason when it refuses a
// message (told through OnRefused, once per topic and reason on each
// connection). A broker that refuses version 5 (as a 3.1.1 broker does,
// with its own CONNACK), or closes the connection at a version 5 CONNECT
// and then accepts 3.1.1, is spoken to in 3.1.1 from then on; the switch
// is made at once and is not told as a failed attempt. Under 3.1.1 a
// broker acknowledges a message it refused exactly like one it took.

#include "mqtt_payloads.hpp"
#include "mqtt_settings.hpp"
#include "mqtt_tls.hpp"
#include "run_loop.hpp"

#include "common/error.hpp"

#include <chrono>
#include <cstddef>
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
// Messages handed to libmosquitto and not yet acknowledged, at most: a
// steady storm still flows (a broker on the same network acknowledges in
// milliseconds), while libmosquitto's store stays small against a broker
// that never does.
inline constexpr std::size_t MQTT_MAX_UNACKNOWLEDGED = 20;
// A message unacknowledged this long, or bytes the broker has not taken
// for this long, end the connection.
inline constexpr std::chrono::seconds MQTT_ACKNOWLEDGE_TIMEOUT{30};

// A message the broker would not take (MQTT 5 only: a PUBACK with a
// reason code of 0x80 or more).
struct MqttRefusedMessage {
  std::string topic;
  int reason_code = 0;
  std::string reason;  // libmosquitto's text, in lower case: "not authorized"
};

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
  // Told, on the loop, of the first message on each topic the broker
  // refuses for each reason on each connection.
  using OnRefused = std::function<void(const MqttRefusedMessage&)>;

  // `tls` only for mqtts. The broker publishes `will` (QoS 1) when the
  // connection ends without a goodbye, the process killed included. A ping
  // goes out when nothing else has for `keepalive` (5 s at least: libmosquitto
  // refuses less, and every attempt then fails).
  static common::Result<std::unique_ptr<MqttClient>> create(MqttBroker broker, std::unique_ptr<BrokerTls> tls,
                                                            MqttMessage will, RunLoop::executor_type executor,
                                                            OnChange on_change, Listening listening = {},
                                                            OnRefused on_refused = {},
                                                            std::chrono::seconds keepalive = MQTT_KEEPALIVE);
  // Ends the attempt or connection in progress and cancels every wait it
  // armed; a run() still suspended returns without touching the client, and
  // OnChange is not called again.
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Connects, serves the connection and reconnects, until cancelled or the
  // client is destroyed.
  LoopAwaitable<void> run();

  // Queues the message (QoS 1) for the connection, to be handed to
  // libmosquitto as acknowledgements make room, by its delivery; false when
  // there is no connection or the client is saying goodbye (the message is
  // dropped).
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
    bool try_again_at_once = false;  // with another protocol version, untold
  };

  MqttClient(std::shared_ptr<const Library> library, MqttBroker broker, std::shared_ptr<BrokerTls> tls,
             MqttMessage will, RunLoop::executor_type executor, OnChange on_change, Listening listening,
             OnRefused on_refused, std::chrono::seconds keepalive);
  common::Result<void> configure(::mosquitto* handle) const;
  LoopAwaitable<AttemptEnd> attempt(std::weak_ptr<const char> alive);
  bool choose_protocol_after(const Link& link);
  void hand_over_waiting(const std::shared_ptr<Session>& session);
  void drive(const std::shared_ptr<Session>& session);
  void tick(const std::shared_ptr<Session>& session);
  void arm(const std::shared_ptr<Session>& session);
  void watch_progress(const std::shared_ptr<Session>& session);

  std::shared_ptr<const Library> library_;
  MqttBroker broker_;
  std::shared_ptr<BrokerTls> tls_;  // shared with the handles made from its context
  MqttMessage will_;
  RunLoop::executor_type executor_;
  OnChange on_change_;
  Listening listening_;
  OnRefused on_refused_;
  std::chrono::seconds keepalive_;
  // MQTT 5 until the broker shows it speaks only 3.1.1; then for good.
  int protocol_;
  bool trying_older_protocol_ = false;  // one 3.1.1 attempt after a close at CONNECT
  LoopTimer retry_pause_;
  std::shared_ptr<Session> session_;  // the attempt in progress
  bool leaving_ = false;              // said goodbye: no more attempts
  // Gone with the client: the coroutines check it after every wait.
  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

}  // namespace stormlark
