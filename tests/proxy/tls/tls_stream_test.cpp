// TlsStream against a real TLS peer (Asio's ssl::stream) on loopback: the
// handshake with bytes read before it, the peer's half close without
// close_notify, and heavy traffic both ways at once through small socket
// buffers.
#include "proxy/tls/tls_stream.h"

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "base/use_result.h"
#include "support/coroutine.h"
#include "support/socket_pair.h"
#include "support/test_pki.h"

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using brelvo::testing::rethrow;
using net::ip::tcp;
using Peer = net::ssl::stream<tcp::socket>;
using ErrorCode = boost::system::error_code;

// Reads until the stream ends; the bytes and what ended them.
template <class Stream>
net::awaitable<std::pair<std::string, ErrorCode>> read_to_end(Stream& stream) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(chunk), base::use_result);
    bytes.append(chunk, n);
    if (ec) co_return std::pair(std::move(bytes), ec);
  }
}

class TlsStreamTest : public ::testing::Test {
 protected:
  TlsStreamTest()
      : server_context_(net::ssl::context::tls_server),
        client_context_(net::ssl::context::tls_client) {
    const auto certificate = brelvo::testing::TestCertificate::make();
    server_context_.use_certificate_chain(net::buffer(certificate.cert_pem));
    server_context_.use_private_key(net::buffer(certificate.key_pem), net::ssl::context::pem);
    client_context_.set_verify_mode(net::ssl::verify_none);
  }

  // Handshakes a TlsStream server with an Asio client over `pair`; the
  // server is handed the first `early` bytes the client sent, read from
  // the socket beforehand, as the proxy does after a CONNECT.
  void handshake(brelvo::testing::SocketPair& pair, std::size_t early) {
    client_.emplace(std::move(pair.client), client_context_);
    ErrorCode client_ec;
    client_->async_handshake(net::ssl::stream_base::client, [&](ErrorCode ec) { client_ec = ec; });
    std::string first(early, '\0');
    if (early > 0) {
      bool read = false;
      net::async_read(pair.server, net::buffer(first),
                      [&](ErrorCode, std::size_t) { read = true; });
      brelvo::testing::run_until(io_, [&] { return read; });
    }
    auto made = TlsStream::make(std::move(pair.server), server_context_);
    ASSERT_TRUE(made.ok()) << made.error();
    server_.emplace(std::move(made).value());
    ErrorCode server_ec;
    std::size_t used = 0;
    server_->async_handshake(net::ssl::stream_base::server, net::buffer(first),
                             [&](ErrorCode ec, std::size_t n) {
                               server_ec = ec;
                               used = n;
                             });
    brelvo::testing::run_within(io_);
    EXPECT_FALSE(client_ec) << client_ec.message();
    EXPECT_FALSE(server_ec) << server_ec.message();
    EXPECT_EQ(used, early);
  }

  net::io_context io_;
  net::ssl::context server_context_;
  net::ssl::context client_context_;
  std::optional<Peer> client_;
  std::optional<TlsStream> server_;
};

TEST_F(TlsStreamTest, AfterTheClientsHalfCloseTheAnswerStillGoesOut) {
  for (std::size_t early : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
    SCOPED_TRACE(early);
    brelvo::testing::SocketPair pair(io_);
    handshake(pair, early);
    std::pair<std::string, ErrorCode> at_server, at_client;
    net::co_spawn(
        io_,
        [&]() -> net::awaitable<void> {
          co_await net::async_write(*client_, net::buffer(std::string_view("ping")),
                                    base::use_result);
          // TCP's end without close_notify, as a client that only shuts down sending.
          client_->next_layer().shutdown(tcp::socket::shutdown_send);
          at_client = co_await read_to_end(*client_);
        },
        rethrow);
    net::co_spawn(
        io_,
        [&]() -> net::awaitable<void> {
          at_server = co_await read_to_end(*server_);
          co_await net::async_write(*server_, net::buffer(std::string_view("pong")),
                                    base::use_result);
          auto [ec] = co_await server_->async_shutdown(base::use_result);
          EXPECT_FALSE(ec) << ec.message();
          server_->next_layer().shutdown(tcp::socket::shutdown_send);
        },
        rethrow);
    brelvo::testing::run_within(io_);
    EXPECT_EQ(at_server.first, "ping");
    EXPECT_EQ(at_server.second, net::ssl::error::stream_truncated) << at_server.second.message();
    EXPECT_EQ(at_client.first, "pong");
    EXPECT_EQ(at_client.second, net::error::eof) << at_client.second.message();
  }
}

TEST_F(TlsStreamTest, CarriesEveryByteBothWaysAtOnceThroughSmallBuffers) {
  brelvo::testing::SocketPair pair(io_);
  for (tcp::socket* socket : {&pair.client, &pair.server}) {
    socket->set_option(net::socket_base::send_buffer_size(65536));
    socket->set_option(net::socket_base::receive_buffer_size(65536));
  }
  handshake(pair, 0);
  std::string up(4 << 20, '\0');
  std::string down(4 << 20, '\0');
  for (std::size_t i = 0; i < up.size(); ++i) {
    up[i] = static_cast<char>(i * 7);
    down[i] = static_cast<char>(i * 13);
  }
  std::string got_up(up.size(), '\0');
  std::string got_down(down.size(), '\0');
  ErrorCode errors[4];
  // The server reads and writes at the same time, as the proxy's relays do.
  auto run = [&](auto& stream, const std::string& out, std::string& in, ErrorCode* ec) {
    net::co_spawn(
        io_,
        [&stream, &out, ec]() -> net::awaitable<void> {
          auto [e, n] = co_await net::async_write(stream, net::buffer(out), base::use_result);
          *ec = e;
        },
        rethrow);
    net::co_spawn(
        io_,
        [&stream, &in, ec]() -> net::awaitable<void> {
          auto [e, n] = co_await net::async_read(stream, net::buffer(in), base::use_result);
          ec[1] = e;
        },
        rethrow);
  };
  run(*server_, down, got_up, &errors[0]);
  run(*client_, up, got_down, &errors[2]);
  brelvo::testing::run_within(io_);
  for (const ErrorCode& ec : errors) EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);
}

}  // namespace
}  // namespace brelvo::proxy
