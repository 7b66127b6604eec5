#pragma once
// Shared pieces of the message-layer tests: connected loopback socket pairs
// (plain and TLS with a throw-away self-signed certificate), running one
// coroutine to its end, and a real store in a private data directory.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/store.h"
#include "support/temp_store.h"

namespace brelvo::proxy::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Two connected TCP sockets on 127.0.0.1.
struct SocketPair {
  explicit SocketPair(net::io_context& io) : client(io), server(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  tcp::socket client;
  tcp::socket server;
};

// Runs `task` on `io` until it finishes and returns its value; an exception
// inside the coroutine fails the test.
template <class T>
net::awaitable<void> store_into(net::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Starts `task` on `io`; `out` receives its value when it ends. An exception
// inside the coroutine is thrown out of the io_context's run.
template <class T>
void start(net::io_context& io, net::awaitable<T> task, std::optional<T>& out) {
  net::co_spawn(io, store_into(std::move(task), out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// Runs `task` on `io` until it finishes and returns its value.
template <class T>
T run(net::io_context& io, net::awaitable<T> task) {
  std::optional<T> result;
  start(io, std::move(task), result);
  io.restart();
  io.run();
  return std::move(*result);
}

// Sends `bytes` from `socket` synchronously.
inline void send(tcp::socket& socket, std::string_view bytes) {
  net::write(socket, net::buffer(bytes.data(), bytes.size()));
}

// A self-signed P-256 certificate for "localhost" and its key, in PEM.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;

  static TestCertificate make() {
    TestCertificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    out.cert_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    out.key_pem = to_pem([&](BIO* bio) {
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
  }

 private:
  template <class Write>
  static std::string to_pem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
  }
};

// A TLS session over a loopback pair, handshaken both ways; the client does
// not verify the throw-away certificate.
struct TlsPair {
  explicit TlsPair(net::io_context& io)
      : server_context(net::ssl::context::tls_server),
        client_context(net::ssl::context::tls_client) {
    TestCertificate certificate = TestCertificate::make();
    server_context.use_certificate_chain(net::buffer(certificate.cert_pem));
    server_context.use_private_key(net::buffer(certificate.key_pem), net::ssl::context::pem);
    client_context.set_verify_mode(net::ssl::verify_none);
    SocketPair pair(io);
    client.emplace(std::move(pair.client), client_context);
    server.emplace(std::move(pair.server), server_context);
    boost::system::error_code client_ec, server_ec;
    client->async_handshake(net::ssl::stream_base::client,
                            [&](boost::system::error_code ec) { client_ec = ec; });
    server->async_handshake(net::ssl::stream_base::server,
                            [&](boost::system::error_code ec) { server_ec = ec; });
    io.restart();
    io.run();
    EXPECT_FALSE(client_ec) << client_ec.message();
    EXPECT_FALSE(server_ec) << server_ec.message();
  }
  net::ssl::context server_context;
  net::ssl::context client_context;
  std::optional<net::ssl::stream<tcp::socket>> client;
  std::optional<net::ssl::stream<tcp::socket>> server;
};

// A store in its own data directory.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.open();
    store_ = temp_.store_;
  }
  void TearDown() override {
    store_.reset();
    temp_.store_.reset();
  }
  std::filesystem::path db_path() const { return temp_.db_path(); }

  brelvo::testing::TempStore temp_;
  std::shared_ptr<store::Store> store_;
};

}  // namespace brelvo::proxy::testing
