#pragma once
// Shared pieces of the message-layer tests: connected loopback socket pairs
// (plain and TLS with a throw-away self-signed certificate), running one
// coroutine to its end, and a real store in a private data directory.
#include <gtest/gtest.h>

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
#include "support/coroutine.h"
#include "support/socket_pair.h"
#include "support/temp_store.h"
#include "support/test_pki.h"

namespace brelvo::proxy::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

using brelvo::testing::SocketPair;
using brelvo::testing::start;
using brelvo::testing::TestCertificate;

// Runs `task` on `io` until it finishes and returns its value.
template <class T>
T run(net::io_context& io, net::awaitable<T> task) {
  return brelvo::testing::run_await(io, std::move(task));
}

// Sends `bytes` from `socket` synchronously.
inline void send(tcp::socket& socket, std::string_view bytes) {
  net::write(socket, net::buffer(bytes.data(), bytes.size()));
}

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
    brelvo::testing::run_within(io);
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
