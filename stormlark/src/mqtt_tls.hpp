#pragma once
// The TLS set-up of an mqtts broker connection.
//
// libmosquitto takes a ready SSL_CTX (MOSQ_OPT_SSL_CTX) and then uses it as
// it is: its own host-name check belongs to the set-up it skips, so the
// check is made here, by OpenSSL's verification itself. The roots are the
// notifier's own (trusted_roots.hpp, SSL_CERT_FILE included), never the
// system's store.

#include "common/error.hpp"
#include "common/root_store.hpp"

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace stormlark {

struct FreeSslContext {
  void operator()(SSL_CTX* context) const;
};
using SslContextPtr = std::unique_ptr<SSL_CTX, FreeSslContext>;

// A client context that verifies the broker's chain against `roots` and
// its certificate against `host`: a DNS name, or an IPv4 or IPv6 address
// (matched against the certificate's IP addresses). TLS 1.2 at least.
common::Result<SslContextPtr> make_broker_tls_context(const common::RootStore& roots, const std::string& host);

}  // namespace stormlark
