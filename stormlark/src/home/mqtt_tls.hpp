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
#include <optional>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace stormlark {

class BrokerTls {
 public:
  // A client context that verifies the broker's chain against `roots` and
  // its certificate against `host`: a DNS name, or an IPv4 or IPv6 address
  // (matched against the certificate's IP addresses). TLS 1.2 at least.
  static common::Result<std::unique_ptr<BrokerTls>> make(const common::RootStore& roots, const std::string& host);
  ~BrokerTls();
  BrokerTls(const BrokerTls&) = delete;
  BrokerTls& operator=(const BrokerTls&) = delete;

  SSL_CTX* context() const { return context_; }

  // Why the broker's certificate was refused in the handshakes since the
  // last forget ("hostname mismatch", "certificate has expired"); none when
  // it was not. libmosquitto may free the connection before its result can
  // be read, so the verification itself notes it here. Handshakes run one
  // at a time, each one after the previous one has ended.
  std::optional<std::string> refusal() const;
  void forget_refusal();

 private:
  BrokerTls() = default;
  static int note_refusal(int verified, X509_STORE_CTX* store);

  SSL_CTX* context_ = nullptr;
  long refusal_ = 0;  // X509_V_OK
};

}  // namespace stormlark
