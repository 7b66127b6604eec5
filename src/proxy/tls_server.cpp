#include "proxy/tls_server.h"

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace brelvo::proxy {
namespace {

Error config_error(std::string_view fallback) {
  std::string reason;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  } else {
    reason = fallback;
  }
  ERR_clear_error();
  return Error{"TLS server config: " + reason};
}

}  // namespace

Result<std::shared_ptr<boost::asio::ssl::context>> tls_server_context(
    const certificate::ServerCertificate& certificate) {
  ERR_clear_error();
  if (certificate.chain_der.empty()) return config_error("no certificate");
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  const std::string& leaf = certificate.chain_der.front();
  if (SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(leaf.size()),
                                   reinterpret_cast<const unsigned char*>(leaf.data())) != 1)
    return config_error("invalid certificate");

  EVP_PKEY* key = certificate.private_key.get();
  if (key) {
    EVP_PKEY_up_ref(key);
  } else {
    const auto* key_bytes =
        reinterpret_cast<const unsigned char*>(certificate.private_key_der.data());
    key = d2i_AutoPrivateKey(nullptr, &key_bytes,
                             static_cast<long>(certificate.private_key_der.size()));
  }
  if (!key) return config_error("invalid private key");
  const bool key_ok = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  if (!key_ok) return config_error("private key does not match the certificate");
  return context;
}

}  // namespace brelvo::proxy
