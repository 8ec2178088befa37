#include "feed_tls.hpp"

#include "common/trusted_roots.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

namespace stormlark {

namespace ssl = boost::asio::ssl;

// Only the roots from trusted_roots_pem() go into the store: no default
// verify paths, so SSL_CERT_DIR and the system store are never consulted.
common::Result<std::unique_ptr<ssl::context>> make_feed_tls_context() {
  auto roots = common::trusted_roots_pem();
  if (!roots) return roots.error();

  boost::system::error_code ec;
  std::unique_ptr<ssl::context> tls;
  try {
    tls = std::make_unique<ssl::context>(ssl::context::tls_client);
  } catch (const boost::system::system_error& e) {
    return common::make_error(e.code().message()).wrapped("cannot create the TLS context");
  }
  tls->add_certificate_authority(boost::asio::buffer(*roots), ec);
  if (ec) return common::make_error(ec.message()).wrapped("cannot load the trusted root certificates");
  tls->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return common::make_error(ec.message()).wrapped("cannot turn on certificate verification");
  return tls;
}

}  // namespace stormlark
