#include "mqtt_client.hpp"

#include "loop_signal.hpp"
#include "mqtt_outbox.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>

#include <linux/sockios.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace stormlark {

namespace asio = boost::asio;

namespace {

// How often libmosquitto looks at the keep-alive (mosquitto_loop_misc),
// in keep-alives: a ping falls due a keep-alive after the last packet out,
// and may go out up to a tick late, well inside the 1.5 keep-alives a
// broker waits. Rarer than once a second, so an idle notifier is not woken
// for nothing.
constexpr int TICKS_PER_KEEPALIVE = 4;
// Reads handled in one go; past that, the session goes on after the loop
// has next polled for I/O, so that a broker that keeps sending cannot hold
// the feed.
constexpr int MAX_READS_PER_TURN = 64;
constexpr int QOS_AT_LEAST_ONCE = 1;
// How much later than an overdue message the bytes still waiting in the
// socket may have begun to wait and still be why it is overdue.
constexpr std::chrono::seconds STOPPED_READING_TOLERANCE = MQTT_ACKNOWLEDGE_TIMEOUT / 10;
// What mosquitto_socket gives once the library has closed its socket.
constexpr int NO_SOCKET = -1;

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

// Failures that libmosquitto lets pass while a TLS handshake is under way
// (it keeps the handshake going after SSL_ERROR_SYSCALL), which would have
// the loop call it again and again.
bool connection_failed(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

int pending_socket_error(int fd) {
  int error_number = 0;
  socklen_t length = sizeof error_number;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0) return errno;
  return error_number;
}

bool would_block(int error_number) { return error_number == EAGAIN || error_number == EWOULDBLOCK; }

struct HandleDeleter {
  void operator()(mosquitto* handle) const noexcept { mosquitto_destroy(handle); }
};

// libmosquitto's own text for a reason code ("Not authorized"), as the
// middle of a sentence: the first word in lower case unless it is an
// abbreviation ("QoS not supported").
std::string reason_text(int reason_code) {
  std::string text = mosquitto_reason_string(reason_code);
  const auto first_word_end = text.find(' ');
  const std::string_view first_word = std::string_view(text).substr(0, first_word_end);
  const bool abbreviation = std::any_of(first_word.begin() + (first_word.empty() ? 0 : 1), first_word.end(),
                                        [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
  if (!text.empty() && !abbreviation) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A refused connection in the words of 3.1.1's return codes, which MQTT 5
// kept under other numbers, so that the console says the same for either
// version ("Connection Refused: not authorised").
std::string connect_refusal_text(int protocol, int code) {
  if (protocol == MQTT_PROTOCOL_V5) {
    switch (code) {
      case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: code = CONNACK_REFUSED_PROTOCOL_VERSION; break;
      case MQTT_RC_CLIENTID_NOT_VALID: code = CONNACK_REFUSED_IDENTIFIER_REJECTED; break;
      case MQTT_RC_SERVER_UNAVAILABLE: code = CONNACK_REFUSED_SERVER_UNAVAILABLE; break;
      case MQTT_RC_BAD_USERNAME_OR_PASSWORD: code = CONNACK_REFUSED_BAD_USERNAME_PASSWORD; break;
      case MQTT_RC_NOT_AUTHORIZED: code = CONNACK_REFUSED_NOT_AUTHORIZED; break;
      default: return "Connection Refused: " + reason_text(code);
    }
  }
  std::string refusal = mosquitto_connack_string(code);  // "Connection Refused: not authorised."
  if (!refusal.empty() && refusal.back() == '.') refusal.pop_back();
  return refusal;
}

// Whether a failed read or write means that the broker closed or reset the
// connection.
bool broker_hung_up(int result, int error_number) {
  return result == MOSQ_ERR_CONN_LOST ||
         (result == MOSQ_ERR_ERRNO && (error_number == ECONNRESET || error_number == EPIPE));
}

struct FileDescriptor {
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int fd;
};

}  // namespace

// libmosquitto stays initialised while a client or a connect call that
// outlived its client may still use it.
struct MqttClient::Library {
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { mosquitto_lib_cleanup(); }
};

// Everything libmosquitto's handle and its callbacks touch (they get it as
// their user data), shared by the loop side of one attempt and the helper
// thread of its connect call; whichever lets go last frees it. It holds no
// loop object, so the thread may be the one.
struct MqttClient::Link {
  Link(std::shared_ptr<const Library> lib, std::shared_ptr<BrokerTls> broker_tls)
      : library(std::move(lib)), tls(std::move(broker_tls)), connect_done_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  std::shared_ptr<const Library> library;
  // The handle's TLS context notes refused certificates here.
  std::shared_ptr<BrokerTls> tls;
  // Becomes readable when the connect call has come back, the result and
  // error number stored just before `connect_done`.
  FileDescriptor connect_done_fd;
  int connect_result = MOSQ_ERR_SUCCESS;
  int connect_error_number = 0;
  std::atomic<bool> connect_done = false;
  int protocol = MQTT_PROTOCOL_V5;
  bool up = false;        // the broker accepted the connection
  bool answered = false;  // the broker's CONNACK came, accepting or not
  std::optional<int> refusal_code;  // the CONNACK's, when it refused
  bool closed_by_broker = false;    // closed or reset from the broker's side
  struct Unacknowledged {
    int message_id = 0;
    std::string topic;
    std::chrono::steady_clock::time_point handed_at;
  };
  // Handed to libmosquitto and not yet acknowledged, oldest first.
  std::vector<Unacknowledged> unacknowledged;
  std::optional<std::chrono::steady_clock::time_point> last_acknowledged;
  std::vector<MqttRefusedMessage> refused;                  // not yet handed on
  std::vector<std::pair<std::string, int>> told_refusals;  // topic and reason code
  // The goodbye's message, once the broker has acknowledged it.
  std::optional<int> goodbye_id;
  bool goodbye_acknowledged = false;
  bool announce = false;  // up, and not yet told
  std::vector<std::string> subscriptions;  // made once the broker has accepted
  std::vector<MqttMessage> received;       // not yet handed on
  std::optional<std::string> reason;  // the first explanation of the end
  // The first error libmosquitto logged (OpenSSL's reason for a failed
  // handshake). Written during the connect call on its helper thread too,
  // and read only after that call has come back.
  std::optional<std::string> logged_error;
  // Last, so that it goes first, while what it uses is still there.
  std::unique_ptr<mosquitto, HandleDeleter> handle;
};

namespace {

std::string failure_text(const MqttClient::Link& link, int result, int error_number) {
  switch (result) {
    case MOSQ_ERR_SUCCESS:
      return "the connection ended";
    case MOSQ_ERR_ERRNO:
      return error_number != 0 ? os_error_text(error_number) : "the connection failed";
    case MOSQ_ERR_EAI:
      return std::string("cannot resolve the broker's name: ") + gai_strerror(error_number);
    case MOSQ_ERR_TLS: {
      std::string text = "TLS handshake failed";
      if (const auto refusal = link.tls ? link.tls->refusal() : std::nullopt)
        text += ": certificate not trusted: " + *refusal;
      else if (link.logged_error)
        text += ": " + *link.logged_error;
      return text;
    }
    case MOSQ_ERR_CONN_LOST:
      return "the broker closed the connection";
    case MOSQ_ERR_KEEPALIVE:
      return "the broker stopped answering";
    default:
      return mosquitto_strerror(result);
  }
}

void on_connect(mosquitto* handle, void* link_data, int result, int, const mosquitto_property*) {
  auto& link = *static_cast<MqttClient::Link*>(link_data);
  link.answered = true;
  if (result == 0) {
    link.up = true;
    link.announce = true;
    // Queued here, written with the next write: a refused subscription
    // only means that nothing comes.
    for (const std::string& topic : link.subscriptions) mosquitto_subscribe(handle, nullptr, topic.c_str(), 1);
  } else {
    link.refusal_code = result;
    if (!link.reason) link.reason = connect_refusal_text(link.protocol, result);
  }
}

void on_disconnect(mosquitto*, void* link_data, int result) {
  const int error_number = errno;
  auto& link = *static_cast<MqttClient::Link*>(link_data);
  if (!link.reason) link.reason = failure_text(link, result, error_number);
}

void on_message(mosquitto*, void* link_data, const mosquitto_message* message) {
  auto& link = *static_cast<MqttClient::Link*>(link_data);
  if (message == nullptr || message->topic == nullptr) return;
  const char* payload = static_cast<const char*>(message->payload);
  link.received.push_back({message->topic,
                           payload ? std::string(payload, static_cast<std::size_t>(message->payloadlen)) : std::string(),
                           message->retain});
}

// Under 3.1.1 the reason is always 0: the broker acknowledges a message it
// refused like any other.
void on_publish(mosquitto*, void* link_data, int message_id, int reason_code, const mosquitto_property*) {
  auto& link = *static_cast<MqttClient::Link*>(link_data);
  if (link.goodbye_id == message_id) link.goodbye_acknowledged = true;
  const auto acknowledged =
      std::find_if(link.unacknowledged.begin(), link.unacknowledged.end(),
                   [message_id](const MqttClient::Link::Unacknowledged& handed) { return handed.message_id == message_id; });
  if (acknowledged == link.unacknowledged.end()) return;
  link.last_acknowledged = std::chrono::steady_clock::now();
  if (reason_code >= MQTT_RC_UNSPECIFIED) {
    std::pair<std::string, int> refusal{acknowledged->topic, reason_code};
    if (std::find(link.told_refusals.begin(), link.told_refusals.end(), refusal) == link.told_refusals.end()) {
      link.refused.push_back({acknowledged->topic, reason_code, reason_text(reason_code)});
      link.told_refusals.push_back(std::move(refusal));
    }
  }
  link.unacknowledged.erase(acknowledged);
}

void on_log(mosquitto*, void* link_data, int level, const char* text) {
  // "OpenSSL Error[0]: error:0A00010B:SSL routines::wrong version number"
  constexpr std::string_view OPENSSL = "OpenSSL Error";
  auto& link = *static_cast<MqttClient::Link*>(link_data);
  if (level != MOSQ_LOG_ERR || link.logged_error || text == nullptr) return;
  const std::string_view line(text);
  if (line.substr(0, OPENSSL.size()) != OPENSSL) return;
  const auto colon = line.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == line.size()) return;
  link.logged_error = std::string(line.substr(colon + 1));
}

}  // namespace

// The loop's side of one attempt, from the connect call to the end of its
// connection. Shared with the waits it has armed, whose handlers do nothing
// once it has ended.
struct MqttClient::Session {
  Session(RunLoop::executor_type executor, std::shared_ptr<Link> shared_link)
      : link(std::move(shared_link)),
        connect_watch(executor),
        tick(executor),
        turn(executor),
        goodbye(executor),
        progress(executor),
        wake(executor) {}
  ~Session() { release_descriptors(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  mosquitto* handle() const { return link->handle.get(); }

  std::shared_ptr<Link> link;
  int fd = NO_SOCKET;
  // Watch the broker's socket once the connect call has made it, and the
  // connect call's signal before that, but never own them: libmosquitto
  // closes the one, the link the other, and the descriptors let go first.
  std::optional<LoopDescriptor> descriptor;
  LoopDescriptor connect_watch;
  LoopTimer tick;
  LoopTimer turn;  // the next round of reads, after the loop has polled for I/O
  // A goodbye's wait for the end, bounded by its deadline.
  LoopTimer goodbye;
  // Armed while a message is unacknowledged or bytes wait in the socket,
  // for when either would be too old.
  LoopTimer progress;
  bool progress_armed = false;
  MqttOutbox outbox;  // what waits for room among the unacknowledged
  // Bytes in the socket that the broker has not taken, at the last look,
  // and since when none of them has gone.
  int unsent_bytes = 0;
  std::optional<std::chrono::steady_clock::time_point> unsent_since;
  // attempt() sleeps on it until the connect call is back or the session ends.
  LoopSignal wake;
  std::chrono::steady_clock::time_point deadline;  // for the broker's answer
  bool ended = false;
  bool read_armed = false;
  bool write_armed = false;

  void release_descriptors() {
    if (descriptor && descriptor->is_open()) descriptor->release();  // cancels the waits
    if (connect_watch.is_open()) connect_watch.release();
  }

  void end(std::string why) {
    if (ended) return;
    ended = true;
    if (!link->reason) link->reason = std::move(why);
    release_descriptors();
    tick.cancel();
    turn.cancel();
    goodbye.cancel();
    progress.cancel();
    wake.notify();
  }

  // Whether the broker has taken anything since the last look: fewer bytes
  // wait in the socket, or an acknowledgement came (which the broker sent
  // after reading).
  void look_at_socket(std::chrono::steady_clock::time_point now) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
      unsent_bytes = 0;
      unsent_since.reset();
      return;
    }
    if (!unsent_since || unsent < unsent_bytes || (link->last_acknowledged && *link->last_acknowledged > *unsent_since))
      unsent_since = now;
    unsent_bytes = unsent;
  }
};

MqttClient::MqttClient(std::shared_ptr<const Library> library, MqttBroker broker, std::shared_ptr<BrokerTls> tls,
                       MqttMessage will, RunLoop::executor_type executor, OnChange on_change, Listening listening,
                       OnRefused on_refused, std::chrono::seconds keepalive)
    : library_(std::move(library)),
      broker_(std::move(broker)),
      tls_(std::move(tls)),
      will_(std::move(will)),
      executor_(executor),
      on_change_(std::move(on_change)),
      listening_(std::move(listening)),
      on_refused_(std::move(on_refused)),
      keepalive_(keepalive),
      protocol_(MQTT_PROTOCOL_V5),
      retry_pause_(executor) {}

MqttClient::~MqttClient() {
  alive_.reset();
  if (session_) session_->end("the client was closed");
}

common::Result<std::unique_ptr<MqttClient>> MqttClient::create(MqttBroker broker, std::unique_ptr<BrokerTls> tls,
                                                               MqttMessage will, RunLoop::executor_type executor,
                                                               OnChange on_change, Listening listening,
                                                               OnRefused on_refused, std::chrono::seconds keepalive) {
  if (const int initialised = mosquitto_lib_init(); initialised != MOSQ_ERR_SUCCESS)
    return common::make_error(std::string("cannot start libmosquitto: ") + mosquitto_strerror(initialised));
  auto library = std::make_shared<const Library>();
  return std::unique_ptr<MqttClient>(new MqttClient(std::move(library), std::move(broker), std::move(tls),
                                                    std::move(will), executor, std::move(on_change),
                                                    std::move(listening), std::move(on_refused), keepalive));
}

namespace {

// Whether the last libmosquitto call ended the connection: it closes the
// socket itself on every failure it notices.
bool ended_by(MqttClient::Session& session, int result, int error_number) {
  if (session.ended) return true;
  if (result == MOSQ_ERR_SUCCESS && mosquitto_socket(session.handle()) != NO_SOCKET) return false;
  if (broker_hung_up(result, error_number)) session.link->closed_by_broker = true;
  session.end(failure_text(*session.link, result, error_number));
  return true;
}

// Gives the message (QoS 1) to libmosquitto, which keeps it until the
// broker acknowledges it; false when libmosquitto refuses it (too large
// for the broker, out of memory), and the message is lost.
bool hand_over(MqttClient::Session& session, const MqttMessage& message, int* message_id) {
  int id = 0;
  const int result = mosquitto_publish(session.handle(), &id, message.topic.c_str(),
                                       static_cast<int>(message.payload.size()), message.payload.data(),
                                       QOS_AT_LEAST_ONCE, message.retain);
  if (result != MOSQ_ERR_SUCCESS) return false;
  session.link->unacknowledged.push_back({id, message.topic, std::chrono::steady_clock::now()});
  if (message_id != nullptr) *message_id = id;
  return true;
}

}  // namespace

// Everything the socket may have for libmosquitto, then what it has to
// send. The reactor reports readiness once per change (edge-triggered), so
// reads go on until the socket has nothing left, and a write wait is armed
// only when a write could not finish.
void MqttClient::drive(const std::shared_ptr<Session>& session) {
  if (session->ended) return;
  mosquitto* handle = session->handle();
  Link& link = *session->link;
  if (!link.up) {
    if (const int failed = pending_socket_error(session->fd); failed != 0) return session->end(os_error_text(failed));
    errno = 0;
    const int result = mosquitto_loop_read(handle, 1);
    const int error_number = errno;
    if (ended_by(*session, result, error_number)) return;
    if (!link.up && connection_failed(error_number)) {
      link.closed_by_broker = broker_hung_up(MOSQ_ERR_ERRNO, error_number);
      return session->end(os_error_text(error_number));
    }
  }
  if (link.up) {
    for (int reads = 0;; ++reads) {
      if (reads == MAX_READS_PER_TURN) {
        // An expired timer completes only when the reactor next looks for
        // ready sockets, so the feed's reads come first.
        session->turn.expires_at(LoopTimer::clock_type::now());
        session->turn.async_wait([this, session](boost::system::error_code error) {
          if (!error && !session->ended) drive(session);
        });
        break;
      }
      errno = 0;
      const int result = mosquitto_loop_read(handle, 1);
      const int error_number = errno;
      if (ended_by(*session, result, error_number)) return;
      if (would_block(error_number)) break;
    }
  }
  if (link.announce) {
    link.announce = false;
    on_change_({MqttConnectionChange::Kind::Connected, {}});
  }
  if (!link.received.empty()) {
    std::vector<MqttMessage> received = std::move(link.received);
    link.received.clear();
    if (listening_.on_message)
      for (const MqttMessage& message : received) listening_.on_message(message);
  }
  if (!link.refused.empty()) {
    std::vector<MqttRefusedMessage> refused = std::move(link.refused);
    link.refused.clear();
    if (on_refused_)
      for (const MqttRefusedMessage& refusal : refused) on_refused_(refusal);
  }
  // Acknowledgements have made room.
  hand_over_waiting(session);
  if (session->ended) return;
  // All acknowledged: the watch would only wake an idle notifier later.
  if (session->progress_armed && link.unacknowledged.empty()) {
    session->look_at_socket(LoopTimer::clock_type::now());
    if (!session->unsent_since) {
      session->progress_armed = false;
      session->progress.cancel();
    }
  }
  if (link.goodbye_acknowledged) session->goodbye.cancel();
  if (mosquitto_want_write(handle)) {
    errno = 0;
    const int result = mosquitto_loop_write(handle, 1);
    if (ended_by(*session, result, errno)) return;
  }
  arm(session);
}

void MqttClient::arm(const std::shared_ptr<Session>& session) {
  if (session->ended) return;
  if (!session->read_armed) {
    session->read_armed = true;
    session->descriptor->async_wait(LoopDescriptor::wait_read, [this, session](boost::system::error_code error) {
      session->read_armed = false;
      if (!error && !session->ended) drive(session);
    });
  }
  // While a handshake waits for the broker, libmosquitto may still say it
  // wants to write; that wait then simply stays armed.
  if (!session->write_armed && mosquitto_want_write(session->handle())) {
    session->write_armed = true;
    session->descriptor->async_wait(LoopDescriptor::wait_write, [this, session](boost::system::error_code error) {
      session->write_armed = false;
      if (!error && !session->ended) drive(session);
    });
  }
}

// Until the broker has answered, the tick comes no later than the bound on
// that answer.
void MqttClient::tick(const std::shared_ptr<Session>& session) {
  auto next = LoopTimer::clock_type::now() +
              std::chrono::duration_cast<std::chrono::milliseconds>(keepalive_) / TICKS_PER_KEEPALIVE;
  if (!session->link->up) next = std::min(next, session->deadline);
  session->tick.expires_at(next);
  session->tick.async_wait([this, session](boost::system::error_code error) {
    if (error || session->ended) return;
    if (!session->link->up && LoopTimer::clock_type::now() >= session->deadline)
      return session->end("no answer within " + std::to_string(MQTT_CONNECT_TIMEOUT.count()) + " s");
    // Bytes left in the socket since the last tick (a ping the broker does
    // not read) start the watch that an unacknowledged message would.
    if (session->link->up) {
      session->look_at_socket(LoopTimer::clock_type::now());
      watch_progress(session);
    }
    errno = 0;
    const int result = mosquitto_loop_misc(session->handle());
    if (ended_by(*session, result, errno)) return;
    drive(session);
    tick(session);
  });
}

void MqttClient::watch_progress(const std::shared_ptr<Session>& session) {
  if (session->ended || session->progress_armed) return;
  const Link& link = *session->link;
  auto due = LoopTimer::time_point::max();
  if (!link.unacknowledged.empty()) due = link.unacknowledged.front().handed_at + MQTT_ACKNOWLEDGE_TIMEOUT;
  if (session->unsent_since) due = std::min(due, *session->unsent_since + MQTT_ACKNOWLEDGE_TIMEOUT);
  if (due == LoopTimer::time_point::max()) return;
  // Armed once and looked at when due, not moved by every acknowledgement:
  // anything that comes later is due later.
  session->progress_armed = true;
  session->progress.expires_at(due);
  session->progress.async_wait([this, session](boost::system::error_code error) {
    if (error || session->ended) return;  // cancelled: disarmed by whoever cancelled
    session->progress_armed = false;
    const auto now = LoopTimer::clock_type::now();
    session->look_at_socket(now);
    const Link& watched = *session->link;
    const std::string timeout = std::to_string(MQTT_ACKNOWLEDGE_TIMEOUT.count()) + " s";
    if (session->unsent_since && now - *session->unsent_since >= MQTT_ACKNOWLEDGE_TIMEOUT)
      return session->end("the broker stopped reading for " + timeout);
    const auto oldest = watched.unacknowledged.empty() ? LoopTimer::time_point::max()
                                                       : watched.unacknowledged.front().handed_at;
    if (oldest != LoopTimer::time_point::max() && now - oldest >= MQTT_ACKNOWLEDGE_TIMEOUT) {
      // Bytes that have waited in the socket since about when the message
      // went, untouched at every look since, are why: the broker took the
      // first of them while they were being written, then stopped.
      if (session->unsent_since && *session->unsent_since - oldest < STOPPED_READING_TOLERANCE)
        return session->end("the broker stopped reading for " + timeout);
      const bool none_since = !watched.last_acknowledged || *watched.last_acknowledged < oldest;
      return session->end(none_since ? "the broker acknowledged nothing for " + timeout
                                     : "the broker left a message unacknowledged for " + timeout);
    }
    watch_progress(session);
  });
}

common::Result<void> MqttClient::configure(mosquitto* handle) const {
  if (mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, protocol_) != MOSQ_ERR_SUCCESS)
    return common::make_error("libmosquitto refused the protocol version");
  mosquitto_connect_v5_callback_set(handle, &on_connect);
  mosquitto_disconnect_callback_set(handle, &on_disconnect);
  mosquitto_publish_v5_callback_set(handle, &on_publish);
  mosquitto_message_callback_set(handle, &on_message);
  mosquitto_log_callback_set(handle, &on_log);
  if (broker_.username &&
      mosquitto_username_pw_set(handle, broker_.username->c_str(),
                                broker_.password ? broker_.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS)
    return common::make_error("libmosquitto refused the user name");
  if (mosquitto_will_set(handle, will_.topic.c_str(), static_cast<int>(will_.payload.size()), will_.payload.data(),
                         QOS_AT_LEAST_ONCE, will_.retain) != MOSQ_ERR_SUCCESS)
    return common::make_error("libmosquitto refused the last will");
  if (tls_) {
    // Without "defaults" libmosquitto takes the context exactly as made.
    if (mosquitto_int_option(handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS)
      return common::make_error("libmosquitto refused the TLS settings");
    if (mosquitto_void_option(handle, MOSQ_OPT_SSL_CTX, tls_->context()) != MOSQ_ERR_SUCCESS)
      return common::make_error("libmosquitto refused the TLS context");
  }
  return {};
}

LoopAwaitable<MqttClient::AttemptEnd> MqttClient::attempt(std::weak_ptr<const char> alive) {
  auto link = std::make_shared<Link>(library_, tls_);
  link->protocol = protocol_;
  link->subscriptions = listening_.topics;
  if (link->connect_done_fd.fd < 0)
    co_return AttemptEnd{false, "cannot create an MQTT client: " + os_error_text(errno)};
  mosquitto* created = mosquitto_new(nullptr, true, link.get());
  if (created == nullptr) co_return AttemptEnd{false, "cannot create an MQTT client: " + os_error_text(errno)};
  link->handle.reset(created);
  if (auto configured = configure(created); !configured) co_return AttemptEnd{false, configured.error().message};
  if (tls_) tls_->forget_refusal();

  auto session = std::make_shared<Session>(executor_, link);
  session_ = session;
  // However this coroutine leaves (cancelled included), the session ends
  // and its waits with it; the client is touched only while it lives.
  struct Leave {
    MqttClient* client;
    const std::weak_ptr<const char>& alive;
    std::shared_ptr<Session> session;
    ~Leave() {
      session->end("the attempt was given up");
      if (!alive.expired() && client->session_ == session) client->session_.reset();
    }
  } leave{this, alive, session};

  // Until the call is back, nothing on the loop touches the handle or the
  // link's callback fields.
  session->connect_watch.assign(link->connect_done_fd.fd);
  try {
    std::thread([link, host = broker_.host, port = broker_.port, keepalive = static_cast<int>(keepalive_.count())] {
      const int result = mosquitto_connect_async(link->handle.get(), host.c_str(), port, keepalive);
      link->connect_error_number = errno;
      link->connect_result = result;
      link->connect_done.store(true, std::memory_order_release);
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(link->connect_done_fd.fd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    co_return AttemptEnd{false, std::string("cannot start a thread to connect: ") + e.what()};
  }
  session->connect_watch.async_wait(LoopDescriptor::wait_read, [session](boost::system::error_code error) {
    if (!error) session->wake.notify();
  });
  while (!session->ended && !link->connect_done.load(std::memory_order_acquire)) co_await session->wake.wait();
  if (alive.expired() || session->ended) co_return AttemptEnd{};
  session->connect_watch.release();
  if (link->connect_result != MOSQ_ERR_SUCCESS)
    co_return AttemptEnd{false, failure_text(*link, link->connect_result, link->connect_error_number)};

  session->fd = mosquitto_socket(created);
  session->descriptor.emplace(executor_, session->fd);
  session->deadline = LoopTimer::clock_type::now() + MQTT_CONNECT_TIMEOUT;
  drive(session);
  tick(session);
  while (!session->ended) co_await session->wake.wait();
  if (alive.expired()) co_return AttemptEnd{};
  const bool try_again_at_once = choose_protocol_after(*link);
  co_return AttemptEnd{link->up, link->reason.value_or("the connection ended"), try_again_at_once};
}

// A 3.1.1 broker answers a version 5 CONNECT with its own refusal of the
// version; some close the connection instead, which is tried once with
// 3.1.1 before it is believed. Whichever version a broker has answered
// stays.
bool MqttClient::choose_protocol_after(const Link& link) {
  if (link.protocol == MQTT_PROTOCOL_V5) {
    if (link.up) return false;
    const bool version_refused = link.refusal_code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
    const bool closed_at_connect = !link.answered && link.closed_by_broker;
    if (!version_refused && !closed_at_connect) return false;
    protocol_ = MQTT_PROTOCOL_V311;
    trying_older_protocol_ = !version_refused;
    return true;
  }
  // Silent under 3.1.1 too: the close was not about the version.
  if (trying_older_protocol_ && !link.answered) protocol_ = MQTT_PROTOCOL_V5;
  trying_older_protocol_ = false;
  return false;
}

LoopAwaitable<void> MqttClient::run() {
  const std::weak_ptr<const char> alive = alive_;
  std::chrono::seconds delay = MQTT_FIRST_RETRY_DELAY;
  for (;;) {
    const AttemptEnd end = co_await attempt(alive);
    if (alive.expired() || leaving_) co_return;
    if (end.try_again_at_once) continue;
    on_change_({end.was_up ? MqttConnectionChange::Kind::Lost : MqttConnectionChange::Kind::Refused, end.reason});
    if (end.was_up) delay = MQTT_FIRST_RETRY_DELAY;
    retry_pause_.expires_after(delay);
    co_await retry_pause_.async_wait(asio::as_tuple(use_loop_awaitable));
    // Cancelled during the pause: no new connect call to abandon at once.
    if (alive.expired() || leaving_ ||
        (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return;
    delay = std::min(delay * 2, MQTT_LAST_RETRY_DELAY);
  }
}

bool MqttClient::publish(const MqttMessage& message) {
  const std::shared_ptr<Session> session = session_;
  if (!session || !session->link->up || session->ended || leaving_) return false;
  session->outbox.add(message);
  hand_over_waiting(session);
  if (!session->ended) arm(session);
  return true;
}

void MqttClient::hand_over_waiting(const std::shared_ptr<Session>& session) {
  Link& link = *session->link;
  if (session->ended || !link.up || leaving_) return;
  bool handed = false;
  while (link.unacknowledged.size() < MQTT_MAX_UNACKNOWLEDGED) {
    std::optional<MqttMessage> next = session->outbox.take();
    if (!next) break;
    hand_over(*session, *next, nullptr);
    handed = true;
  }
  if (!handed) return;
  // A failed write shows on the socket's read side as well, where the
  // session ends; here it only costs the messages.
  if (mosquitto_socket(session->handle()) == NO_SOCKET) return session->end("the connection failed");
  session->look_at_socket(LoopTimer::clock_type::now());
  watch_progress(session);
}

namespace {

// Until `done` holds, the session has ended or `deadline` has come; drive()
// and the session's end wake it.
LoopAwaitable<void> wait_for_session(MqttClient::Session& session, std::chrono::steady_clock::time_point deadline,
                                     bool (*done)(const MqttClient::Session&)) {
  while (!done(session) && !session.ended && LoopTimer::clock_type::now() < deadline) {
    session.goodbye.expires_at(deadline);
    co_await session.goodbye.async_wait(asio::as_tuple(use_loop_awaitable));
  }
}

}  // namespace

LoopAwaitable<void> MqttClient::say_goodbye(MqttMessage last, std::chrono::steady_clock::time_point deadline) {
  leaving_ = true;
  retry_pause_.cancel();
  const std::shared_ptr<Session> session = session_;
  if (!session || !session->link->up || session->ended) co_return;
  // What still waits would go out after the goodbye's "offline", and none
  // of it matters once the notifier has gone.
  session->outbox.clear();
  // The DISCONNECT goes only once the broker has acknowledged the message:
  // a broker reads on after it, but may drop its acknowledgement on a
  // socket already closed and take that for a lost connection. It is
  // handed over beside any that are unacknowledged, being the last.
  int message_id = 0;
  const bool handed = hand_over(*session, last, &message_id);
  if (mosquitto_socket(session->handle()) == NO_SOCKET) {
    session->end("the connection failed");
    co_return;
  }
  arm(session);
  if (handed) {
    session->link->goodbye_id = message_id;
    co_await wait_for_session(*session, deadline,
                              [](const Session& s) { return s.link->goodbye_acknowledged; });
  }
  if (session->ended) co_return;
  // libmosquitto closes the socket itself once the DISCONNECT is written,
  // which may be at once; the session ends when that shows.
  errno = 0;
  const int result = mosquitto_disconnect(session->handle());
  if (ended_by(*session, result, errno)) co_return;
  arm(session);
  co_await wait_for_session(*session, deadline, [](const Session&) { return false; });
}

}  // namespace stormlark
