#pragma once
// Helpers for the transport tests: a TLS server that notes what the client's
// ClientHello carried, and trusting one authority for a scope. Running
// coroutines and the test PKI come from the shared support headers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "base/use_result.h"
#include "proxy/tls/tls_stream.h"
#include "support/coroutine.h"
#include "support/scoped_env.h"
#include "support/test_pki.h"

namespace brelvo::testing {

namespace net = boost::asio;
using base::use_result;

// A TLS server on loopback for one connection at a time, serving one of the
// TestPki leaves, that notes what the client's ClientHello carried.
class TestTlsServer {
 public:
  using Stream = proxy::TlsStream;

  TestTlsServer(net::io_context& io, const TestPki& pki, const std::string& leaf,
                net::ip::address bind = net::ip::make_address("127.0.0.1"))
      : context_(net::ssl::context::tls_server), acceptor_(io, {bind, 0}) {
    context_.use_certificate_chain_file(pki.cert(leaf));
    context_.use_private_key_file(pki.key(leaf), net::ssl::context::pem);
    SSL_CTX_set_client_hello_cb(context_.native_handle(), &TestTlsServer::on_client_hello, this);
    port_ = acceptor_.local_endpoint().port();
  }

  std::uint16_t port() const { return port_; }
  // Ends a pending accept_one (which then gives nullopt).
  void stop() { acceptor_.close(); }

  // Accepts one connection and runs the server handshake; nullopt when the
  // handshake failed (the client refused our certificate, for instance).
  net::awaitable<std::optional<Stream>> accept_one() {
    auto [ec, socket] = co_await acceptor_.async_accept(base::use_result);
    if (ec) co_return std::nullopt;
    auto made = Stream::make(std::move(socket), context_);
    if (!made) co_return std::nullopt;
    Stream stream = std::move(made).value();
    auto [hs] = co_await stream.async_handshake(net::ssl::stream_base::server, base::use_result);
    if (hs) co_return std::nullopt;
    if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
      sni_ = name;
    }
    co_return std::optional<Stream>(std::move(stream));
  }

  bool hello_seen() const { return hello_seen_; }
  bool client_sent_sni() const { return sent_sni_; }
  bool client_sent_alpn() const { return sent_alpn_; }
  const std::optional<std::string>& sni() const { return sni_; }

 private:
  static int on_client_hello(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<TestTlsServer*>(arg);
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    self->hello_seen_ = true;
    self->sent_sni_ = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &length) == 1;
    self->sent_alpn_ =
        SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &data,
                                  &length) == 1;
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  net::ssl::context context_;
  net::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  bool hello_seen_ = false;
  bool sent_sni_ = false;
  bool sent_alpn_ = false;
  std::optional<std::string> sni_;
};

// Trusts exactly one CA file for the scope (SSL_CERT_DIR an empty directory).
class TrustOnly {
 public:
  TrustOnly(const std::string& ca_file, const std::string& empty_dir)
      : file_("SSL_CERT_FILE", ca_file), dir_("SSL_CERT_DIR", empty_dir) {}

 private:
  ScopedEnv file_;
  ScopedEnv dir_;
};

}  // namespace brelvo::testing
