#pragma once
// Helpers for the transport tests: running coroutines on a test io_context,
// a throw-away PKI made with the openssl tool, and scoped environment values.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/temp_dir.h"
#include "support/scoped_env.h"

namespace brelvo::testing {

namespace net = boost::asio;

// Rethrows a coroutine's exception out of io_context::run.
inline void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Runs `task` (and everything else spawned on `ctx`) to the end and returns
// the task's value.
template <class T>
T run_await(net::io_context& ctx, net::awaitable<T> task) {
  std::optional<T> out;
  net::co_spawn(
      ctx, [&]() -> net::awaitable<void> { out.emplace(co_await std::move(task)); }, rethrow);
  ctx.run();
  ctx.restart();
  if (!out) throw std::runtime_error("task did not finish");
  return std::move(*out);
}

inline void run_await(net::io_context& ctx, net::awaitable<void> task) {
  net::co_spawn(ctx, std::move(task), rethrow);
  ctx.run();
  ctx.restart();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Two certificate authorities and two leaf certificates signed by the first:
//   good:  CN localhost, DNS:localhost, IP:127.0.0.1, IP:::1
//   wrong: CN wrong.test, DNS:wrong.test only
// All P-256, made by the openssl tool into a private directory.
class TestPki {
 public:
  TestPki() {
    make_ca("ca");
    make_ca("other-ca");
    make_leaf("good", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
    make_leaf("wrong", "wrong.test", "DNS:wrong.test");
  }

  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
  std::string ca_pem() const { return file("ca.pem").string(); }
  std::string other_ca_pem() const { return file("other-ca.pem").string(); }
  std::string cert(const std::string& leaf) const { return file(leaf + ".pem").string(); }
  std::string key(const std::string& leaf) const { return file(leaf + ".key").string(); }
  // An empty directory, for SSL_CERT_DIR, so only SSL_CERT_FILE is trusted.
  std::string empty_dir() const {
    auto path = dir_.path() / "empty";
    std::filesystem::create_directories(path);
    return path.string();
  }

 private:
  void openssl(const std::vector<std::string>& args) {
    auto got = platform::run_process("/usr/bin/openssl", args);
    if (!got || !got->success()) {
      ADD_FAILURE() << "openssl failed: " << (got ? got->stderr_bytes : got.error());
    }
  }
  void make_ca(const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", file(name + ".key").string(), "-out", file(name + ".pem").string(), "-days",
             "2", "-subj", "/CN=Brelvo Test " + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  }
  void make_leaf(const std::string& name, const std::string& cn, const std::string& san) {
    const std::string ext = file(name + ".ext").string();
    write_file(ext, "subjectAltName=" + san +
                        "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", file(name + ".key").string(), "-out", file(name + ".csr").string(), "-subj",
             "/CN=" + cn});
    openssl({"x509", "-req", "-in", file(name + ".csr").string(), "-CA", ca_pem(), "-CAkey",
             file("ca.key").string(), "-set_serial", std::to_string(++serial_), "-days", "2",
             "-out", file(name + ".pem").string(), "-extfile", ext});
  }

  TempDir dir_;
  int serial_ = 1;
};

// A TLS server on loopback for one connection at a time, serving one of the
// TestPki leaves, that notes what the client's ClientHello carried.
class TestTlsServer {
 public:
  using Stream = net::ssl::stream<net::ip::tcp::socket>;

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
    constexpr auto use_result = net::as_tuple(net::use_awaitable);
    auto [ec, socket] = co_await acceptor_.async_accept(use_result);
    if (ec) co_return std::nullopt;
    Stream stream(std::move(socket), context_);
    auto [hs] = co_await stream.async_handshake(net::ssl::stream_base::server, use_result);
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
