#include "mqtt_tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace stormlark {

namespace {

common::Error openssl_failure(std::string step) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (reason == nullptr) return common::make_error(std::move(step));
  return common::Error(std::move(step), {reason});
}

bool is_ip_address(const std::string& host) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

BrokerTls::~BrokerTls() { SSL_CTX_free(context_); }

int BrokerTls::note_refusal(int verified, X509_STORE_CTX* store) {
  if (verified == 1) return 1;
  const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  if (auto* tls = static_cast<BrokerTls*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))); tls != nullptr)
    tls->refusal_ = X509_STORE_CTX_get_error(store);
  return 0;
}

std::optional<std::string> BrokerTls::refusal() const {
  if (refusal_ == X509_V_OK) return std::nullopt;
  return std::string(X509_verify_cert_error_string(refusal_));
}

void BrokerTls::forget_refusal() { refusal_ = X509_V_OK; }

common::Result<std::unique_ptr<BrokerTls>> BrokerTls::make(const common::RootStore& roots, const std::string& host) {
  std::unique_ptr<BrokerTls> tls(new BrokerTls());
  tls->context_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX* context = tls->context_;
  if (context == nullptr) return openssl_failure("cannot create the TLS context");
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return openssl_failure("cannot require TLS 1.2");
  // The context takes a reference of its own to the shared store.
  SSL_CTX_set1_cert_store(context, roots.store());
  SSL_CTX_set_app_data(context, tls.get());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &BrokerTls::note_refusal);

  // Every connection made from this context inherits its verification
  // parameters, the expected name included.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named = is_ip_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1) return openssl_failure("cannot set the broker's name for verification");
  return tls;
}

}  // namespace stormlark
