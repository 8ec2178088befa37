#include "mqtt_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mosquitto.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace stormlark {

namespace asio = boost::asio;
using Descriptor = asio::posix::basic_stream_descriptor<RunLoop::executor_type>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         RunLoop::executor_type>;
using Handle = std::shared_ptr<mosquitto>;

namespace {

constexpr std::chrono::seconds TICK{1};
// Reads handled in one turn before other work on the loop gets its go.
constexpr int MAX_READS_PER_TURN = 64;
constexpr int QOS_AT_LEAST_ONCE = 1;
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

}  // namespace

// One connection attempt, from the fresh handle to the end of its
// connection; libmosquitto's callbacks get it as their user data. Shared
// with the waits it has armed.
struct MqttClient::Session {
  Session(const MqttClient& owner, RunLoop::executor_type executor)
      : client(owner),
        tick(executor),
        wake(executor, Timer::time_point::max()),
        started(std::chrono::steady_clock::now()) {}

  const MqttClient& client;
  Handle handle;
  int fd = NO_SOCKET;
  // Watches the socket once the connect call has made it, but never owns
  // it: libmosquitto closes it, and the descriptor lets go of it first.
  std::optional<Descriptor> descriptor;
  Timer tick;
  // attempt() sleeps on it until the session ends.
  Timer wake;
  std::chrono::steady_clock::time_point started;
  bool up = false;        // the broker accepted the connection
  bool announce = false;  // up, and not yet told
  bool ended = false;
  bool read_armed = false;
  bool write_armed = false;
  std::optional<std::string> reason;  // the first explanation of the end
  // The first error libmosquitto logged (OpenSSL's reason for a failed
  // handshake). Written during the connect call on its helper thread too,
  // and read only after that call has come back.
  std::optional<std::string> logged_error;

  void end(std::string why) {
    if (ended) return;
    ended = true;
    if (!reason) reason = std::move(why);
    if (descriptor) descriptor->release();  // cancels the waits
    tick.cancel();
    wake.cancel();
  }
};

MqttClient::MqttClient(MqttBroker broker, std::unique_ptr<BrokerTls> tls, MqttMessage will,
                       RunLoop::executor_type executor, OnChange on_change)
    : broker_(std::move(broker)),
      tls_(std::move(tls)),
      will_(std::move(will)),
      executor_(executor),
      on_change_(std::move(on_change)) {}

MqttClient::~MqttClient() { mosquitto_lib_cleanup(); }

common::Result<std::unique_ptr<MqttClient>> MqttClient::create(MqttBroker broker, std::unique_ptr<BrokerTls> tls,
                                                               MqttMessage will, RunLoop::executor_type executor,
                                                               OnChange on_change) {
  if (const int initialised = mosquitto_lib_init(); initialised != MOSQ_ERR_SUCCESS)
    return common::make_error(std::string("cannot start libmosquitto: ") + mosquitto_strerror(initialised));
  return std::unique_ptr<MqttClient>(
      new MqttClient(std::move(broker), std::move(tls), std::move(will), executor, std::move(on_change)));
}

void MqttClient::on_connect(mosquitto*, void* session_data, int result) {
  auto& session = *static_cast<Session*>(session_data);
  if (result == 0) {
    session.up = true;
    session.announce = true;
  } else if (!session.reason) {
    std::string refusal = mosquitto_connack_string(result);  // "Connection Refused: not authorised."
    if (!refusal.empty() && refusal.back() == '.') refusal.pop_back();
    session.reason = std::move(refusal);
  }
}

void MqttClient::on_disconnect(mosquitto*, void* session_data, int result) {
  const int error_number = errno;
  auto& session = *static_cast<Session*>(session_data);
  if (!session.reason) session.reason = session.client.failure_text(session, result, error_number);
}

void MqttClient::on_log(mosquitto*, void* session_data, int level, const char* text) {
  // "OpenSSL Error[0]: error:0A00010B:SSL routines::wrong version number"
  constexpr std::string_view OPENSSL = "OpenSSL Error";
  auto& session = *static_cast<Session*>(session_data);
  if (level != MOSQ_LOG_ERR || session.logged_error || text == nullptr) return;
  const std::string_view line(text);
  if (line.substr(0, OPENSSL.size()) != OPENSSL) return;
  const auto colon = line.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == line.size()) return;
  session.logged_error = std::string(line.substr(colon + 1));
}

std::string MqttClient::failure_text(const Session& session, int result, int error_number) const {
  switch (result) {
    case MOSQ_ERR_SUCCESS:
      return "the connection ended";
    case MOSQ_ERR_ERRNO:
      return error_number != 0 ? os_error_text(error_number) : "the connection failed";
    case MOSQ_ERR_EAI:
      return std::string("cannot resolve the broker's name: ") + gai_strerror(error_number);
    case MOSQ_ERR_TLS: {
      std::string text = "TLS handshake failed";
      if (const auto refusal = tls_ ? tls_->refusal() : std::nullopt)
        text += ": certificate not trusted: " + *refusal;
      else if (session.logged_error)
        text += ": " + *session.logged_error;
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

// Whether the last libmosquitto call ended the connection: it closes the
// socket itself on every failure it notices.
bool MqttClient::ended_by(const std::shared_ptr<Session>& session, int result, int error_number) {
  if (session->ended) return true;
  if (result == MOSQ_ERR_SUCCESS && mosquitto_socket(session->handle.get()) != NO_SOCKET) return false;
  session->end(failure_text(*session, result, error_number));
  return true;
}

// Everything the socket may have for libmosquitto, then what it has to
// send. The reactor reports readiness once per change (edge-triggered), so
// reads go on until the socket has nothing left, and a write wait is armed
// only when a write could not finish.
void MqttClient::drive(const std::shared_ptr<Session>& session) {
  mosquitto* handle = session->handle.get();
  if (session->ended) return;
  if (!session->up) {
    if (const int failed = pending_socket_error(session->fd); failed != 0) return session->end(os_error_text(failed));
    errno = 0;
    const int result = mosquitto_loop_read(handle, 1);
    const int error_number = errno;
    if (ended_by(session, result, error_number)) return;
    if (!session->up && connection_failed(error_number)) return session->end(os_error_text(error_number));
  }
  if (session->up) {
    for (int reads = 0;; ++reads) {
      if (reads == MAX_READS_PER_TURN) {
        asio::post(executor_, [this, session] { drive(session); });
        break;
      }
      errno = 0;
      const int result = mosquitto_loop_read(handle, 1);
      const int error_number = errno;
      if (ended_by(session, result, error_number)) return;
      if (would_block(error_number)) break;
    }
  }
  if (session->announce) {
    session->announce = false;
    on_change_({MqttConnectionChange::Kind::Connected, {}});
  }
  if (mosquitto_want_write(handle)) {
    errno = 0;
    const int result = mosquitto_loop_write(handle, 1);
    if (ended_by(session, result, errno)) return;
  }
  arm(session);
}

void MqttClient::arm(const std::shared_ptr<Session>& session) {
  if (session->ended) return;
  if (!session->read_armed) {
    session->read_armed = true;
    session->descriptor->async_wait(Descriptor::wait_read, [this, session](boost::system::error_code error) {
      session->read_armed = false;
      if (!error) drive(session);
    });
  }
  // While a handshake waits for the broker, libmosquitto may still say it
  // wants to write; that wait then simply stays armed.
  if (!session->write_armed && mosquitto_want_write(session->handle.get())) {
    session->write_armed = true;
    session->descriptor->async_wait(Descriptor::wait_write, [this, session](boost::system::error_code error) {
      session->write_armed = false;
      if (!error) drive(session);
    });
  }
}

void MqttClient::tick(const std::shared_ptr<Session>& session) {
  session->tick.expires_after(TICK);
  session->tick.async_wait([this, session](boost::system::error_code error) {
    if (error || session->ended) return;
    if (!session->up && std::chrono::steady_clock::now() - session->started >= MQTT_CONNECT_TIMEOUT)
      return session->end("no answer within " + std::to_string(MQTT_CONNECT_TIMEOUT.count()) + " s");
    errno = 0;
    const int result = mosquitto_loop_misc(session->handle.get());
    if (ended_by(session, result, errno)) return;
    drive(session);
    tick(session);
  });
}

common::Result<void> MqttClient::configure(mosquitto* handle) const {
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(handle, &MqttClient::on_connect);
  mosquitto_disconnect_callback_set(handle, &MqttClient::on_disconnect);
  mosquitto_log_callback_set(handle, &MqttClient::on_log);
  if (broker_.username &&
      mosquitto_username_pw_set(handle, broker_.username->c_str(),
                                broker_.password ? broker_.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS)
    return common::make_error("libmosquitto refused the user name");
  if (mosquitto_will_set(handle, will_.topic.c_str(), static_cast<int>(will_.payload.size()), will_.payload.data(),
                         QOS_AT_LEAST_ONCE, will_.retain) != MOSQ_ERR_SUCCESS)
    return common::make_error("libmosquitto refused the last will");
  if (tls_) {
    // Without "defaults" libmosquitto takes the context exactly as made.
    mosquitto_int_option(handle, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (mosquitto_void_option(handle, MOSQ_OPT_SSL_CTX, tls_->context()) != MOSQ_ERR_SUCCESS)
      return common::make_error("libmosquitto refused the TLS context");
  }
  return {};
}

LoopAwaitable<MqttClient::AttemptEnd> MqttClient::attempt() {
  auto session = std::make_shared<Session>(*this, executor_);
  mosquitto* created = mosquitto_new(nullptr, true, session.get());
  if (created == nullptr) co_return AttemptEnd{false, "cannot create an MQTT client: " + os_error_text(errno)};
  session->handle = Handle(created, mosquitto_destroy);
  if (auto configured = configure(created); !configured) co_return AttemptEnd{false, configured.error().message};
  if (tls_) tls_->forget_refusal();

  // The connect call on the helper thread, which holds a share of the
  // handle; the share and the outcome travel back inside the completion,
  // so the thread keeps nothing once it has posted it. Until then nothing
  // on the loop touches the handle or the session's callback fields.
  struct ConnectCall {
    explicit ConnectCall(RunLoop::executor_type executor) : wake(executor, Timer::time_point::max()) {}
    Timer wake;
    int result = MOSQ_ERR_SUCCESS;
    int error_number = 0;
    bool done = false;
  };
  auto call = std::make_shared<ConnectCall>(executor_);
  try {
    std::thread([call, handle = session->handle, host = broker_.host, port = broker_.port,
                 executor = executor_]() mutable {
      const int result = mosquitto_connect_async(handle.get(), host.c_str(), port,
                                                 static_cast<int>(MQTT_KEEPALIVE.count()));
      const int error_number = errno;
      asio::post(executor, [call = std::move(call), handle = std::move(handle), result, error_number] {
        call->result = result;
        call->error_number = error_number;
        call->done = true;
        call->wake.cancel();
      });
    }).detach();
  } catch (const std::system_error& e) {
    co_return AttemptEnd{false, std::string("cannot start a thread to connect: ") + e.what()};
  }
  while (!call->done) co_await call->wake.async_wait(asio::as_tuple(use_loop_awaitable));
  if (call->result != MOSQ_ERR_SUCCESS)
    co_return AttemptEnd{false, failure_text(*session, call->result, call->error_number)};

  session->fd = mosquitto_socket(created);
  session->descriptor.emplace(executor_, session->fd);
  session_ = session;
  drive(session);
  tick(session);
  while (!session->ended) co_await session->wake.async_wait(asio::as_tuple(use_loop_awaitable));
  session_.reset();
  co_return AttemptEnd{session->up, session->reason.value_or("the connection ended")};
}

LoopAwaitable<void> MqttClient::run() {
  Timer pause(executor_);
  std::chrono::seconds delay = MQTT_FIRST_RETRY_DELAY;
  for (;;) {
    const AttemptEnd end = co_await attempt();
    on_change_({end.was_up ? MqttConnectionChange::Kind::Lost : MqttConnectionChange::Kind::Refused, end.reason});
    if (end.was_up) delay = MQTT_FIRST_RETRY_DELAY;
    pause.expires_after(delay);
    co_await pause.async_wait(asio::as_tuple(use_loop_awaitable));
    delay = std::min(delay * 2, MQTT_LAST_RETRY_DELAY);
  }
}

bool MqttClient::publish(const MqttMessage& message) {
  const std::shared_ptr<Session> session = session_;
  if (!session || !session->up || session->ended) return false;
  const int result = mosquitto_publish(session->handle.get(), nullptr, message.topic.c_str(),
                                       static_cast<int>(message.payload.size()), message.payload.data(),
                                       QOS_AT_LEAST_ONCE, message.retain);
  // A failed write shows on the socket's read side as well, where the
  // session ends; here it only costs this message.
  if (mosquitto_socket(session->handle.get()) == NO_SOCKET)
    session->end("the connection failed");
  else
    arm(session);
  return result == MOSQ_ERR_SUCCESS;
}

}  // namespace stormlark
