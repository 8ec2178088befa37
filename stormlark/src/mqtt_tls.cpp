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
  if (code == 0) return common::make_error(std::move(step));
  return common::Error(std::move(step), {ERR_reason_error_string(code) ? ERR_reason_error_string(code) : "unknown"});
}

bool is_ip_address(const std::string& host) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

void FreeSslContext::operator()(SSL_CTX* context) const { SSL_CTX_free(context); }

common::Result<SslContextPtr> make_broker_tls_context(const common::RootStore& roots, const std::string& host) {
  SslContextPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) return openssl_failure("cannot create the TLS context");
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1)
    return openssl_failure("cannot require TLS 1.2");
  // The context takes a reference of its own to the shared store.
  SSL_CTX_set1_cert_store(context.get(), roots.store());
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);

  // Every connection made from this context inherits its verification
  // parameters, the expected name included.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named = is_ip_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1) return openssl_failure("cannot set the broker's name for verification");
  return context;
}

}  // namespace stormlark
