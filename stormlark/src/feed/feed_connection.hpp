#pragma once
// The secure WebSocket link to one live-feed server.

#include "feed_settings.hpp"
#include "run_loop.hpp"

#include "common/error.hpp"

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace stormlark {

// Once a close frame has been read or a protocol error found, the closing
// handshake and TLS teardown get this long, whatever the peer does with its
// side of TCP.
inline constexpr std::chrono::seconds FEED_CLOSE_TIMEOUT{2};
// Larger messages are refused with an Error event.
inline constexpr std::size_t MAX_FEED_MESSAGE_BYTES = 16 * 1024 * 1024;

struct FeedEvent {
  enum class Kind { Text, Binary, Error, Closed };
  Kind kind;
  // Text: the text; Binary: the bytes. Held by the connection and valid
  // until its next read, so frames are not copied.
  std::string_view data;
  std::string error;  // Error: display text
};

class FeedConnection;  // opaque: URL, handshake status, WebSocket stream

// Callers only see the opaque type, so releasing it happens where it is complete.
struct FeedConnectionDeleter {
  void operator()(FeedConnection* connection) const noexcept;
};
using FeedConnectionPtr = std::unique_ptr<FeedConnection, FeedConnectionDeleter>;

struct OpenedFeed {
  std::string url;
  common::Result<FeedConnectionPtr> connection;
};

// Called the moment a ping or close frame arrives (the WebSocket layer answers
// them itself and never returns them as messages).
using ControlFrameSink = std::function<void()>;

LoopAwaitable<OpenedFeed> open_feed_connection(const FeedSettings& settings, boost::asio::ssl::context& tls,
                                               ControlFrameSink on_control_frame);
// "101 Switching Protocols"
std::string handshake_status_text(const FeedConnection& connection);
// Asks the server for the strike stream.
LoopAwaitable<common::Result<void>> send_subscription(FeedConnection& connection);
LoopAwaitable<FeedEvent> next_feed_event(FeedConnection& connection);

}  // namespace stormlark
