// ProxyIo over both kinds of connection, against real loopback peers. The
// server end is wrapped in a ProxyIo as well, so one set of helpers drives
// both ends.
#include "base/use_result.h"
#include "proxy/upstream/proxy_io.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "proxy/reader/http_reader.h"
#include "proxy/upstream/upstream_connect.h"
#include "support/upstream_test_support.h"

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using brelvo::testing::rethrow;
using brelvo::testing::run_await;
using brelvo::testing::TestPki;
using brelvo::testing::TestTlsServer;
using brelvo::testing::TrustOnly;
using net::ip::tcp;

struct ReadToEnd {
  std::string bytes;
  ErrorCode end;  // what ended the reading: eof, or an error
};

// Reads until the stream ends, the way a reader templated on any Asio stream
// with async_read_some does.
template <class Stream>
net::awaitable<ReadToEnd> read_to_end(Stream& stream) {
  ReadToEnd out;
  std::array<char, 8192> chunk;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(chunk), base::use_result);
    out.bytes.append(chunk.data(), n);
    if (ec) {
      out.end = ec;
      co_return out;
    }
  }
}

class ProxyIoTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  bool tls() const { return GetParam(); }

  // Opens one upstream connection with connect_stream_measured and keeps
  // both ends.
  void SetUp() override {
    trust_.emplace(pki_->ca_pem(), pki_->empty_dir());
    std::uint16_t port = 0;
    if (tls()) {
      tls_server_.emplace(io_, *pki_, "good");
      port = tls_server_->port();
      net::co_spawn(
          io_,
          [this]() -> net::awaitable<void> {
            auto stream = co_await tls_server_->accept_one();
            if (stream) server_ = make_tls_io(nullptr, std::move(*stream));
          },
          rethrow);
    } else {
      acceptor_.emplace(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
      port = acceptor_->local_endpoint().port();
      net::co_spawn(
          io_,
          [this]() -> net::awaitable<void> {
            auto [ec, socket] = co_await acceptor_->async_accept(base::use_result);
            if (!ec) server_ = make_tcp_io(std::move(socket));
          },
          rethrow);
    }
    auto connected = run_await(io_, connect_stream_measured("127.0.0.1", port, tls()));
    ASSERT_TRUE(connected.ok()) << connected.error();
    ASSERT_TRUE(server_);
    client_ = std::move(connected->io);
  }

  // Runs the server's part and the client's part together to their ends.
  void run_both(std::function<net::awaitable<void>()> server,
                std::function<net::awaitable<void>()> client) {
    net::co_spawn(io_, std::move(server), rethrow);
    net::co_spawn(io_, std::move(client), rethrow);
    brelvo::testing::run_within(io_);
  }

  static TestPki* pki_;
  std::optional<TrustOnly> trust_;
  net::io_context io_;
  std::optional<TestTlsServer> tls_server_;
  std::optional<tcp::acceptor> acceptor_;
  std::unique_ptr<ProxyIo> server_;
  std::unique_ptr<ProxyIo> client_;
};

TestPki* ProxyIoTest::pki_ = nullptr;

TEST_P(ProxyIoTest, ServesAsAnAsioStreamUntilTheOrderlyEnd) {
  ReadToEnd got;
  run_both(
      [&]() -> net::awaitable<void> {
        co_await net::async_write(*server_, net::buffer(std::string_view("hello ")),
                                  base::use_result);
        co_await net::async_write(*server_, net::buffer(std::string_view("world")),
                                  base::use_result);
        auto [ec] = co_await server_->async_shutdown(base::use_result);
        EXPECT_FALSE(ec) << ec.message();
      },
      [&]() -> net::awaitable<void> { got = co_await read_to_end(*client_); });
  EXPECT_EQ(got.bytes, "hello world");
  EXPECT_EQ(got.end, net::error::eof) << io_error_text(got.end);
}

TEST_P(ProxyIoTest, ShutdownEndsOnlyTheWritingSide) {
  ReadToEnd at_server;
  ReadToEnd at_client;
  run_both(
      [&]() -> net::awaitable<void> {
        at_server = co_await read_to_end(*server_);
        // The client has stopped writing; it still reads our answer.
        co_await net::async_write(*server_, net::buffer(std::string_view("pong")),
                                  base::use_result);
        co_await server_->async_shutdown(base::use_result);
      },
      [&]() -> net::awaitable<void> {
        auto [wec, n] = co_await net::async_write(*client_, net::buffer(std::string_view("ping")),
                                                  base::use_result);
        EXPECT_FALSE(wec);
        EXPECT_EQ(n, 4u);
        auto [sec] = co_await client_->async_shutdown(base::use_result);
        EXPECT_FALSE(sec) << sec.message();
        at_client = co_await read_to_end(*client_);
      });
  EXPECT_EQ(at_server.bytes, "ping");
  EXPECT_EQ(at_server.end, net::error::eof) << io_error_text(at_server.end);
  EXPECT_EQ(at_client.bytes, "pong");
  EXPECT_EQ(at_client.end, net::error::eof) << io_error_text(at_client.end);
}

TEST_P(ProxyIoTest, AnEndWithoutCloseNotifyIsAnErrorOnlyForTls) {
  ReadToEnd got;
  run_both(
      [&]() -> net::awaitable<void> {
        co_await net::async_write(*server_, net::buffer(std::string_view("partial")),
                                  base::use_result);
        server_->tcp_socket().close();
      },
      [&]() -> net::awaitable<void> { got = co_await read_to_end(*client_); });
  EXPECT_EQ(got.bytes, "partial");
  if (tls()) {
    EXPECT_EQ(io_error_text(got.end), "peer closed connection without sending TLS close_notify");
  } else {
    EXPECT_EQ(got.end, net::error::eof);
  }
}

TEST_P(ProxyIoTest, AReadCancelledByATimerLeavesTheStreamUsable) {
  using namespace net::experimental::awaitable_operators;
  std::string late;
  std::size_t winner = 99;
  net::steady_timer go(io_);
  go.expires_at(net::steady_timer::time_point::max());
  run_both(
      [&]() -> net::awaitable<void> {
        co_await go.async_wait(base::use_result);  // until the client's first read has timed out
        co_await net::async_write(*server_, net::buffer(std::string_view("late")),
                                  base::use_result);
      },
      [&]() -> net::awaitable<void> {
        std::array<char, 16> chunk;
        net::steady_timer timer(io_, std::chrono::milliseconds(20));
        auto first = co_await (client_->async_read_some(net::buffer(chunk), base::use_result) ||
                               timer.async_wait(base::use_result));
        winner = first.index();
        go.cancel();
        auto [ec, n] =
            co_await net::async_read(*client_, net::buffer(chunk.data(), 4), base::use_result);
        EXPECT_FALSE(ec) << io_error_text(ec);
        late.assign(chunk.data(), n);
      });
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(late, "late");
}

TEST_P(ProxyIoTest, TheHttpReadersReadThroughIt) {
  Result<TimedResponse, ReadError> got = ReadError{ReadFailure::Other, "not run"};
  run_both(
      [&]() -> net::awaitable<void> {
        co_await net::async_write(
            *server_,
            net::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel")),
            base::use_result);
        co_await net::async_write(*server_, net::buffer(std::string_view("lo")), base::use_result);
        char byte;
        co_await server_->async_read_some(net::buffer(&byte, 1),
                                          base::use_result);  // until the client goes
      },
      [&]() -> net::awaitable<void> {
        got = co_await read_response_timed(*client_, base::MonoClock::now());
        client_.reset();
      });
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->bytes, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(got->ttfb_ms.has_value());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProxyIoTest, ::testing::Values(false, true),
                         [](const auto& kind) { return kind.param ? "Tls" : "Tcp"; });

TEST(IoErrorText, SystemErrorsCarryTheirNumber) {
  EXPECT_EQ(io_error_text(net::error::connection_refused), "Connection refused (os error 111)");
  EXPECT_EQ(io_error_text(net::error::connection_reset), "Connection reset by peer (os error 104)");
  EXPECT_EQ(io_error_text(IoError::WriteZero), "failed to write whole buffer");
  EXPECT_EQ(io_error_text(IoError::TlsTruncated),
            "peer closed connection without sending TLS close_notify");
}

}  // namespace
}  // namespace brelvo::proxy
