#include "feed_connection.hpp"
namespace stormlark {
class FeedConnection {};
void FeedConnectionDeleter::operator()(FeedConnection* connection) const noexcept { delete connection; }
common::Result<FeedSettings> feed_settings_from_env() { return FeedSettings{"example.invalid", {}, {}}; }
boost::asio::awaitable<OpenedFeed> open_feed_connection(const FeedSettings& s, boost::asio::ssl::context&,
                                                        ControlFrameSink) {
  co_return OpenedFeed{"wss://ws1." + s.domain + "/", common::make_error("feed connection not built yet")};
}
std::string handshake_status_text(const FeedConnection&) { return "101 Switching Protocols"; }
boost::asio::awaitable<common::Result<void>> send_subscription(FeedConnection&) { co_return common::Result<void>(); }
boost::asio::awaitable<FeedEvent> next_feed_event(FeedConnection&) { co_return FeedEvent{FeedEvent::Kind::Closed, {}}; }
common::Result<std::unique_ptr<boost::asio::ssl::context>> make_feed_tls_context() {
  return std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
}
}
