#include "feed_connection.hpp"

#include "duration_setting.hpp"
#include "feed_server_choice.hpp"
#include "feed_watch.hpp"
#include "freed_memory.hpp"

#include "common/tcp_keepalive.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <optional>
#include <variant>

namespace stormlark {

// Passes a raw read's completion on after telling the connection's watch
// that bytes came (defined below: the associators need it complete).
template <class Handler>
struct ArrivalHandler {
  Handler handler;
  FeedWatch* watch;

  void operator()(boost::system::error_code ec, std::size_t bytes) {
    // Only the first bytes after a frame boundary read the clock.
    if (bytes > 0 && !watch->frame_open()) watch->frame_began(FeedWatch::Clock::now());
    std::move(handler)(ec, bytes);
  }
};

}  // namespace stormlark

// The wrapped handler keeps the executor, allocator and cancellation slot of
// the one it wraps, as Asio's own append() does.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, stormlark::ArrivalHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const stormlark::ArrivalHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const stormlark::ArrivalHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

namespace stormlark {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainSocket = asio::basic_stream_socket<tcp, RunLoop::executor_type>;
using FeedResolver = asio::ip::basic_resolver<tcp, RunLoop::executor_type>;

// The TCP socket under TLS. Its reads tell the connection's watch when the
// bytes of a frame start to come in: only here, below TLS, are the first
// bytes of a frame seen even when a TLS record is cut off.
class FeedSocket : public PlainSocket {
 public:
  FeedSocket(const RunLoop::executor_type& executor, FeedWatch& watch) : PlainSocket(executor), watch_(&watch) {}

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          PlainSocket::async_read_some(into, ArrivalHandler<decltype(handler)>{std::move(handler), watch_});
        },
        token, buffers);
  }

 private:
  FeedWatch* watch_;
};

namespace {

constexpr auto error_code_result = asio::as_tuple(use_loop_awaitable);

// The request for the strike stream, the first and only message the
// notifier sends.
constexpr const char* SUBSCRIBE_MESSAGE = R"({"a":111})";

}  // namespace

// The TLS layer under the WebSocket stream. It is a type of its own so that
// the WebSocket layer picks up the teardown below, and for its reads.
class FeedTlsStream : public ssl::stream<FeedSocket> {
 public:
  FeedTlsStream(const RunLoop::executor_type& executor, FeedWatch& watch, ssl::context& tls)
      : ssl::stream<FeedSocket>(FeedSocket(executor, watch), tls) {}

  // The WebSocket layer reads at most 1536 bytes at a time, while a TLS
  // record holds up to 16 KiB. When the rest of a record is already
  // decrypted, the read is done on the spot and only its completion is
  // queued; the TLS stream's own asynchronous read would first go round the
  // reactor (an empty socket read, one more system call) for every piece.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          if (SSL_pending(native_handle()) > 0) {
            boost::system::error_code ec;
            const std::size_t n = read_some(into, ec);  // needs no socket I/O: the bytes are there
            asio::post(get_executor(), asio::append(std::move(handler), ec, n));
          } else {
            ssl::stream<FeedSocket>::async_read_some(into, std::move(handler));
          }
        },
        token, buffers);
  }
};

// Runs when the WebSocket session is over (closing handshake done, or the
// connection failed). It says goodbye at the TLS level if the peer lets it and
// then closes the socket, and always reports success: whatever happens here is
// tidying up and must not replace the reason the session ended (a peer that
// keeps sending after an oversized message would otherwise turn "message too
// big" into "application data after close notify").
//
// Beast runs this inside the read that saw the peer's close frame or a
// protocol error, and in Boost 1.81 that read arms no timer of its own (its
// handshake time-out bounds only handshakes and async_close). A peer that
// never answers the TLS goodbye and keeps TCP open would hold the read, and
// the notifier, for good; so the goodbye gets FEED_CLOSE_TIMEOUT, after
// which the socket is closed and the read ends.
template <class TeardownHandler>
void async_teardown(beast::role_type, FeedTlsStream& stream, TeardownHandler&& handler) {
  struct Deadline {
    LoopTimer timer;
    bool done = false;  // an expiry already queued must not act after the end
  };
  auto deadline = std::make_shared<Deadline>(LoopTimer(stream.get_executor(), FEED_CLOSE_TIMEOUT));
  deadline->timer.async_wait([&stream, deadline](boost::system::error_code ec) {
    if (ec || deadline->done) return;
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  });
  asio::async_compose<TeardownHandler, void(boost::system::error_code)>(
      [&stream, deadline, shutdown_started = false](auto& self, boost::system::error_code = {}) mutable {
        if (!shutdown_started) {
          shutdown_started = true;
          stream.async_shutdown(std::move(self));
          return;
        }
        deadline->done = true;
        deadline->timer.cancel();
        boost::system::error_code ignored;
        stream.lowest_layer().close(ignored);
        self.complete({});
      },
      handler, stream);
}

namespace {

// The second template argument leaves permessage-deflate out of the build of
// the stream, so the handshake can never offer it.
using FeedStream = websocket::stream<FeedTlsStream, false>;

common::Error error_from(const boost::system::error_code& ec) { return common::make_error(ec.message()); }

// Dressed like a browser on the feed's map page, headers in this order. Each
// set replaces what the handshake already carries under that name, which is
// how the stock "Connection: upgrade" becomes the single browser-style value.
void decorate_handshake(websocket::request_type& request, const std::string& origin) {
  request.set(http::field::user_agent,
              "Mozilla/5.0 (X11; Linux x86_64; rv:135.0) Gecko/20100101 Firefox/135.0");
  request.set(http::field::accept, "*/*");
  request.set(http::field::accept_language, "en-US,en;q=0.5");
  request.set(http::field::accept_encoding, "gzip, deflate, br, zstd");
  request.set(http::field::origin, origin);
  request.set(http::field::connection, "keep-alive, Upgrade");
  request.set(http::field::pragma, "no-cache");
  request.set(http::field::cache_control, "no-cache");
}

// The TLS layer's own text ("certificate verify failed") does not say which
// check failed; the verification result does.
common::Error tls_handshake_error(const boost::system::error_code& ec, SSL* ssl) {
  const long verify_result = SSL_get_verify_result(ssl);
  if (verify_result == X509_V_OK) return error_from(ec);
  return common::make_error(fmt::format("{}: {}", ec.message(), X509_verify_cert_error_string(verify_result)));
}

}  // namespace

class FeedConnection {
 public:
  FeedConnection(std::string feed_url, const RunLoop::executor_type& executor, ssl::context& tls,
                 ControlFrameSink sink, FeedWatchBounds bounds)
      : url(std::move(feed_url)),
        watch(bounds, FeedWatch::Clock::now()),
        stream(executor, watch, tls),
        on_control_frame(std::move(sink)),
        watch_timer(executor) {}

  // A watch wake-up already queued finds the token gone and does nothing.
  ~FeedConnection() { stop_watch(); }

  // Bytes of the next frame that have come in but that the WebSocket layer
  // has not taken yet: decrypted and waiting in OpenSSL, or still encrypted
  // in the memory BIO that Asio's TLS layer fills from the socket.
  bool more_buffered() {
    SSL* ssl_handle = stream.next_layer().native_handle();
    return SSL_has_pending(ssl_handle) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl_handle)) > 0;
  }

  void start_watch() {
    watch.message_ended(FeedWatch::Clock::now(), more_buffered());  // the silence counts from here
    watch_token = std::make_shared<char>();
    arm_watch(FeedWatch::Clock::now());
  }

  void stop_watch() {
    watch_token.reset();
    watch_timer.cancel();
  }

  std::string url;
  FeedWatch watch;
  FeedStream stream;
  beast::flat_buffer buffer;
  unsigned status = 0;
  bool close_frame_seen = false;
  ControlFrameSink on_control_frame;
  // Why the watch ended the connection, once it has.
  std::optional<std::string> stalled;

 private:
  // One timer for the life of the connection, woken only as often as the
  // watch asks (at least once per frame bound), never per frame.
  void arm_watch(FeedWatch::Clock::time_point now) {
    const auto verdict = watch.check(now);
    if (const auto* failure = std::get_if<std::string>(&verdict)) {
      // Closing the socket ends the pending read, which reports why.
      stalled = *failure;
      watch_token.reset();
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).close(ignored);
      return;
    }
    watch_timer.expires_at(std::get<FeedWatch::Clock::time_point>(verdict));
    watch_timer.async_wait([this, token = std::weak_ptr<char>(watch_token)](boost::system::error_code ec) {
      if (ec || token.expired()) return;
      arm_watch(FeedWatch::Clock::now());
    });
  }

  LoopTimer watch_timer;
  std::shared_ptr<char> watch_token;
};

void FeedConnectionDeleter::operator()(FeedConnection* connection) const noexcept { delete connection; }

namespace {

// The bound on opening a connection. When it passes, the resolver and the
// socket are cancelled, which ends whichever step is waiting with an error.
// The handler may run after the opening coroutine is gone (its expiry can be
// queued just as the last step completes), so it reaches the coroutine's
// objects only while `active` says they are still there.
struct OpenDeadline {
  bool active = true;
  bool expired = false;
  FeedResolver* resolver = nullptr;
  FeedSocket* socket = nullptr;
};

void start_open_deadline(LoopTimer& timer, const std::shared_ptr<OpenDeadline>& deadline) {
  timer.async_wait([deadline](boost::system::error_code ec) {
    if (ec || !deadline->active) return;
    deadline->expired = true;
    deadline->resolver->cancel();
    boost::system::error_code ignored;
    deadline->socket->close(ignored);
  });
}

}  // namespace

// g++ 12 at -O1 and -O2 mistakes Asio's recycled coroutine-frame allocation
// (aligned_alloc, released by its matching aligned delete) for a mismatched
// new/delete pair in this coroutine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
LoopAwaitable<OpenedFeed> open_feed_connection(const FeedSettings& settings, ssl::context& tls,
                                               ControlFrameSink on_control_frame) {
  const auto label = draw_feed_server_label();
  if (!label) co_return OpenedFeed{"", label.error()};
  const std::string host = std::string(*label) + "." + settings.domain;
  OpenedFeed opened{feed_url(*label, settings.domain), common::make_error("")};

  const auto executor = co_await asio::this_coro::executor;
  FeedConnectionPtr connection(new FeedConnection(opened.url, executor, tls, std::move(on_control_frame),
                                                  FeedWatchBounds{settings.open_timeout, settings.silence}));
  FeedStream& ws = connection->stream;
  FeedResolver resolver(executor);

  LoopTimer timer(executor, settings.open_timeout);
  auto deadline = std::make_shared<OpenDeadline>();
  deadline->resolver = &resolver;
  deadline->socket = &beast::get_lowest_layer(ws);
  start_open_deadline(timer, deadline);
  // Once open, the feed may stay silent for any length of time: no idle
  // time-out and no pings (keep-alive notices a vanished peer); the opening
  // is bounded by the deadline above, the closing by the teardown.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
  // Every way out goes through here, so the deadline never outlives the
  // objects it would cancel. Past the deadline, whatever error the cancelled
  // step reported is only its consequence.
  auto finish = [&](common::Result<FeedConnectionPtr> result) {
    deadline->active = false;
    timer.cancel();
    if (deadline->expired)
      result = common::make_error(fmt::format("timed out after {} s", seconds_text(settings.open_timeout)));
    opened.connection = std::move(result);
    return std::move(opened);
  };

  const std::string dial_port = settings.connect_port ? std::to_string(*settings.connect_port) : "443";
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(
      settings.connect_host.value_or(host), dial_port, tcp::resolver::numeric_service, error_code_result);
  // The deadline may have passed while the resolve's completion was queued,
  // when there was no socket yet to close: the connect would be unbounded.
  if (resolve_ec || deadline->expired) co_return finish(error_from(resolve_ec));
  // One address after the other, in the resolver's order; Nagle stays on.
  auto [connect_ec, endpoint] = co_await asio::async_connect(beast::get_lowest_layer(ws), endpoints,
                                                             error_code_result);
  if (connect_ec || deadline->expired) co_return finish(error_from(connect_ec));
  // Without traffic only keep-alive probes notice a peer that has vanished.
  if (auto keepalive = common::enable_tcp_keepalive(beast::get_lowest_layer(ws).native_handle()); !keepalive)
    co_return finish(keepalive.error());

  SSL* ssl_handle = ws.next_layer().native_handle();
  // OpenSSL's SSL_set_tlsext_host_name is a macro with a C-style cast in it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  const bool name_sent = SSL_set_tlsext_host_name(ssl_handle, host.c_str()) == 1;
#pragma GCC diagnostic pop
  if (!name_sent || SSL_set1_host(ssl_handle, host.c_str()) != 1)
    co_return finish(common::make_error("cannot set the TLS server name " + host));
  ws.next_layer().set_verify_mode(ssl::verify_peer);
  auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, error_code_result);
  if (tls_ec) co_return finish(tls_handshake_error(tls_ec, ssl_handle));

  ws.set_option(websocket::stream_base::decorator(
      [origin = "map." + settings.domain](websocket::request_type& request) {
        decorate_handshake(request, origin);
      }));
  ws.read_message_max(MAX_FEED_MESSAGE_BYTES);
  // The stream answers pings and close frames inside its reads and never
  // hands them out as messages; this is the only place they can be seen.
  ws.control_callback([c = connection.get()](websocket::frame_type kind, beast::string_view) {
    c->watch.control_frame_ended(FeedWatch::Clock::now(), !c->stream.is_message_done(), c->more_buffered());
    if (kind == websocket::frame_type::close) c->close_frame_seen = true;
    if (c->on_control_frame) c->on_control_frame();
  });

  websocket::response_type response;
  auto [ws_ec] = co_await ws.async_handshake(response, host, "/", error_code_result);
  connection->status = response.result_int();
  if (ws_ec) {
    std::string text = ws_ec.message();
    if (ws_ec == websocket::error::upgrade_declined && connection->status != 0)
      text += fmt::format(" (HTTP status {})", handshake_status_text(*connection));
    co_return finish(common::make_error(std::move(text)));
  }
  co_return finish(std::move(connection));
}
#pragma GCC diagnostic pop

std::string handshake_status_text(const FeedConnection& connection) {
  return fmt::format("{} {}", connection.status,
                     std::string_view(http::obsolete_reason(static_cast<http::status>(connection.status))));
}

LoopAwaitable<common::Result<void>> send_subscription(FeedConnection& connection) {
  connection.stream.text(true);
  auto [ec, sent] =
      co_await connection.stream.async_write(asio::buffer(std::string_view(SUBSCRIBE_MESSAGE)), error_code_result);
  if (ec) co_return error_from(ec);
  connection.start_watch();
  co_return common::Result<void>();
}

LoopAwaitable<FeedEvent> next_feed_event(FeedConnection& connection) {
  // The previous message has been handled by now. Feed messages are a few
  // hundred bytes; one that grew the buffer far past that (up to
  // MAX_FEED_MESSAGE_BYTES) must not keep it at that size.
  constexpr std::size_t KEPT_BUFFER_BYTES = 64 * 1024;
  connection.buffer.clear();
  if (connection.buffer.capacity() > KEPT_BUFFER_BYTES) {
    connection.buffer.shrink_to_fit();
    return_freed_memory_to_system();
  }
  auto [ec, size] = co_await connection.stream.async_read(connection.buffer, error_code_result);
  if (ec) {
    connection.stop_watch();
    // After the peer's close frame, whatever ends the stream (a clean TLS
    // shutdown or a peer that just hangs up) is the end of a closed session.
    if (ec == websocket::error::closed || connection.close_frame_seen) co_return FeedEvent{FeedEvent::Kind::Closed, {}, {}};
    // The watch closed the socket: its reason, not the aborted read's.
    if (connection.stalled) co_return FeedEvent{FeedEvent::Kind::Error, {}, *connection.stalled};
    co_return FeedEvent{FeedEvent::Kind::Error, {}, ec.message()};
  }
  connection.watch.message_ended(FeedWatch::Clock::now(), connection.more_buffered());
  // Text messages have already been checked for valid UTF-8 by the stream;
  // a bad one ends the read with an error above.
  const auto kind = connection.stream.got_text() ? FeedEvent::Kind::Text : FeedEvent::Kind::Binary;
  const auto message = connection.buffer.cdata();
  co_return FeedEvent{kind, std::string_view(static_cast<const char*>(message.data()), message.size()), {}};
}

}  // namespace stormlark
