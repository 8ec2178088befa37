#pragma once
// The TLS set-up of the feed connection.

#include "common/error.hpp"

#include <boost/asio/ssl/context.hpp>

#include <memory>

namespace stormlark {

// The client TLS context: trusted roots, peer verification on.
common::Result<std::unique_ptr<boost::asio::ssl::context>> make_feed_tls_context();

}  // namespace stormlark
