#include "proxy/upstream/upstream_connect.h"
#include "base/use_result.h"

#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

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

// A loopback port on which nothing listens.
std::uint16_t closed_port(net::io_context& io, const char* address = "127.0.0.1") {
  tcp::acceptor acceptor(io, {net::ip::make_address(address), 0});
  return acceptor.local_endpoint().port();
}

// Accepts one plain connection and keeps it until the client closes.
void serve_plain_once(net::io_context& io, tcp::acceptor& acceptor) {
  net::co_spawn(
      io,
      [&acceptor]() -> net::awaitable<void> {
        auto [ec, socket] = co_await acceptor.async_accept(base::use_result);
        if (ec) co_return;
        char byte;
        co_await socket.async_read_some(net::buffer(&byte, 1), base::use_result);
      },
      rethrow);
}

TEST(ConnectStreamMeasured, PlainConnectionsAreTimedByPhase) {
  net::io_context io;
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = acceptor.local_endpoint().port();

  struct Case {
    std::string host;
    bool dns_expected;
  };
  for (const Case& c : {Case{"127.0.0.1", false}, Case{"localhost", true}}) {
    SCOPED_TRACE(c.host);
    serve_plain_once(io, acceptor);
    auto got = run_await(io, [&]() -> net::awaitable<Result<UpstreamConnection>> {
      auto connected = co_await connect_stream_measured(c.host, port, false);
      if (connected) {
        // Every socket we open talks without Nagle's delay.
        tcp::no_delay no_delay;
        connected->io->tcp_socket().get_option(no_delay);
        EXPECT_TRUE(no_delay.value());
        connected->io.reset();  // lets the server coroutine end
      }
      co_return connected;
    }());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->timing.dns_ms.has_value(), c.dns_expected);
    EXPECT_TRUE(got->timing.connect_ms.has_value());
    EXPECT_FALSE(got->timing.tls_ms.has_value());
    EXPECT_FALSE(got->timing.ttfb_ms.has_value());
    EXPECT_FALSE(got->timing.download_ms.has_value());
  }
}

TEST(ConnectStreamMeasured, FailureTexts) {
  net::io_context io;
  const std::uint16_t port = closed_port(io);
  struct Case {
    std::string host;
    bool tls;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"127.0.0.1", false, "Connection refused (os error 111)"},
      {"127.0.0.1", true, "Connection refused (os error 111)"},
      // The resolver's own reason, marked so that it classifies as DNS.
      {"no-such-host.invalid", false, "dns error: "},
      {"no-such-host.invalid", true, "dns error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + (c.tls ? " tls" : " plain"));
    auto got = run_await(io, connect_stream_measured(c.host, port, c.tls));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(c.want_prefix, 0), 0u) << got.error();
  }
}

TEST(ConnectAny, TriesAddressesInOrderAndKeepsTheLastFailure) {
  net::io_context io;
  tcp::acceptor v4(io, {net::ip::make_address("127.0.0.1"), 0});
  const tcp::endpoint open4 = v4.local_endpoint();
  const tcp::endpoint refused6(net::ip::make_address("::1"), closed_port(io, "::1"));
  const tcp::endpoint refused4(net::ip::make_address("127.0.0.1"), closed_port(io));

  // An IPv6 address that refuses, then an IPv4 address that accepts.
  serve_plain_once(io, v4);
  auto remote = run_await(io, [&]() -> net::awaitable<Result<tcp::endpoint>> {
    std::vector<tcp::endpoint> addresses{refused6, open4};
    auto socket = co_await connect_any(std::move(addresses));
    if (!socket) co_return std::move(socket).take_error();
    co_return socket->remote_endpoint();
  }());
  ASSERT_TRUE(remote.ok()) << remote.error();
  EXPECT_EQ(*remote, open4);

  auto none = run_await(io, connect_any({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no addresses to connect");

  auto all_refuse = run_await(io, connect_any(std::vector<tcp::endpoint>{refused6, refused4}));
  ASSERT_FALSE(all_refuse.ok());
  EXPECT_EQ(all_refuse.error(), "Connection refused (os error 111)");
}

// A server whose queue is full drops a new connection's first SYN, so the
// connection is still being made when connect() returns; it is made once
// the queue has room and the SYN goes again (about a second later).
TEST(ConnectAny, WaitsForAConnectionMadeLate) {
  net::io_context io;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v4());
  acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
  acceptor.listen(0);
  const tcp::endpoint server = acceptor.local_endpoint();
  tcp::socket filler(io);
  filler.connect(server);  // the queue's one place

  auto remote = run_await(io, [&]() -> net::awaitable<Result<tcp::endpoint>> {
    // Runs once the attempt below waits: makes room in the queue.
    net::post(io, [&] { tcp::socket taken = acceptor.accept(); });
    std::vector<tcp::endpoint> addresses{server};
    auto socket = co_await connect_any(std::move(addresses));
    if (!socket) co_return std::move(socket).take_error();
    co_return socket->remote_endpoint();
  }());
  ASSERT_TRUE(remote.ok()) << remote.error();
  EXPECT_EQ(*remote, server);
}

TEST(ResolveHost, GivesAddressesWithThePort) {
  net::io_context io;
  auto got = run_await(io, resolve_host("localhost", 8443));
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_FALSE(got->empty());
  for (const tcp::endpoint& endpoint : *got) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint;
    EXPECT_EQ(endpoint.port(), 8443);
  }
}

TEST(ParseIpLiteral, OnlyLiteralAddressesSkipTheResolver) {
  struct Case {
    std::string_view host;
    std::string_view want;  // empty: not a literal
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"localhost", ""},
      {"[127.0.0.1]", ""},
      {"127.1", ""},
      {"010.0.0.1", ""},
      {"1.2.3.4.5", ""},
      {"[::1", ""},
      {"", ""},
      {"[]", ""},
      {"fe80::1%eth0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = parse_ip_literal(c.host);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << got->to_string();
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->to_string(), c.want);
    }
  }
}

TEST(IsValidDnsName, AcceptsHostNamesOnly) {
  const std::pair<std::string_view, bool> cases[] = {
      {"example.com", true},
      {"example.com.", true},
      {"a-b.c_d.test", true},
      {"localhost", true},
      {"xn--bcher-kva.example", true},
      {"", false},
      {".", false},
      {"a..b", false},
      {".example", false},
      {"-a.example", false},
      {"a-.example", false},
      {"exa mple.com", false},
      {"bücher.example", false},
      {"a.example..", false},
      {"[::1]", false},
  };
  for (const auto& [name, valid] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_valid_dns_name(name), valid);
  }
  EXPECT_TRUE(is_valid_dns_name(std::string(63, 'a') + ".test"));
  EXPECT_FALSE(is_valid_dns_name(std::string(64, 'a') + ".test"));
  std::string long_name;
  for (int i = 0; i < 64; ++i) long_name += "abc.";
  EXPECT_FALSE(is_valid_dns_name(long_name + "test"));  // 260 characters
}

class UpstreamTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  struct Attempt {
    Result<UpstreamConnection> result;
    bool server_saw_hello = false;
    bool sni_sent = false;
    bool alpn_sent = false;
    std::optional<std::string> sni;
  };

  // One TLS connection from connect_stream_measured to a loopback server
  // serving `leaf` on `bind`.
  Attempt attempt(const std::string& leaf, const std::string& host,
                  const std::string& bind = "127.0.0.1") {
    net::io_context io;
    TestTlsServer server(io, *pki_, leaf, net::ip::make_address(bind));
    net::co_spawn(
        io,
        [&server]() -> net::awaitable<void> {
          auto stream = co_await server.accept_one();
          if (!stream) co_return;
          // Serve one line, then wait for the client to go.
          co_await net::async_write(*stream, net::buffer(std::string_view("hello\n")),
                                    base::use_result);
          char byte;
          co_await stream->async_read_some(net::buffer(&byte, 1), base::use_result);
        },
        rethrow);
    auto result = run_await(io, [&]() -> net::awaitable<Result<UpstreamConnection>> {
      auto connected = co_await connect_stream_measured(host, server.port(), true);
      if (connected) {
        std::array<char, 16> line{};
        auto [ec, n] = co_await connected->io->async_read_some(net::buffer(line), base::use_result);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(std::string_view(line.data(), n), "hello\n");
        connected->io.reset();
      }
      server.stop();
      co_return connected;
    }());
    return Attempt{std::move(result), server.hello_seen(), server.client_sent_sni(),
                   server.client_sent_alpn(), server.sni()};
  }

  static TestPki* pki_;
};

TestPki* UpstreamTls::pki_ = nullptr;

TEST_F(UpstreamTls, VerifiesNamesAndAddressesAgainstTheTrustStore) {
  TrustOnly trust(pki_->ca_pem(), pki_->empty_dir());
  struct Case {
    std::string host;
    std::string bind;
    bool dns_expected;
    std::optional<std::string> sni;  // what the server saw
  };
  const Case cases[] = {
      {"localhost", "127.0.0.1", true, "localhost"},
      {"127.0.0.1", "127.0.0.1", false, std::nullopt},
      {"[::1]", "::1", false, std::nullopt},
      {"::1", "::1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Attempt got = attempt("good", c.host, c.bind);
    ASSERT_TRUE(got.result.ok()) << got.result.error();
    const model::Timing& timing = got.result->timing;
    EXPECT_EQ(timing.dns_ms.has_value(), c.dns_expected);
    EXPECT_TRUE(timing.connect_ms.has_value());
    EXPECT_TRUE(timing.tls_ms.has_value());
    EXPECT_FALSE(timing.ttfb_ms.has_value());
    EXPECT_EQ(got.sni_sent, c.sni.has_value());
    EXPECT_EQ(got.sni, c.sni);
    EXPECT_FALSE(got.alpn_sent) << "no ALPN may be offered";
  }
}

TEST_F(UpstreamTls, VerificationFailuresNameTheReason) {
  struct Case {
    std::string leaf;
    std::string host;
    bool trust_other_ca;
    std::string want;
  };
  const Case cases[] = {
      {"good", "localhost", true,
       "upstream TLS: invalid peer certificate: unable to get local issuer certificate"},
      {"wrong", "localhost", false, "upstream TLS: invalid peer certificate: hostname mismatch"},
      {"wrong", "127.0.0.1", false, "upstream TLS: invalid peer certificate: IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf + " as " + c.host);
    TrustOnly trust(c.trust_other_ca ? pki_->other_ca_pem() : pki_->ca_pem(), pki_->empty_dir());
    Attempt got = attempt(c.leaf, c.host);
    EXPECT_TRUE(got.server_saw_hello);
    ASSERT_FALSE(got.result.ok());
    EXPECT_EQ(got.result.error(), c.want);
  }
}

TEST_F(UpstreamTls, TrustStoreChangesTakeEffectForTheNextConnection) {
  // One path whose content changes between connections: the cached
  // configuration must follow the file, as a fresh load would.
  const std::string trust_file = pki_->file("trust.pem").string();
  TrustOnly trust(trust_file, pki_->empty_dir());
  const std::string want_untrusted =
      "upstream TLS: invalid peer certificate: unable to get local issuer certificate";

  brelvo::testing::write_bytes(trust_file, brelvo::testing::read_bytes(pki_->other_ca_pem()));
  Attempt first = attempt("good", "localhost");
  ASSERT_FALSE(first.result.ok());
  EXPECT_EQ(first.result.error(), want_untrusted);

  brelvo::testing::write_bytes(trust_file, brelvo::testing::read_bytes(pki_->ca_pem()));
  Attempt second = attempt("good", "localhost");
  EXPECT_TRUE(second.result.ok()) << second.result.error();

  {
    // Pointing the variable elsewhere counts as well.
    brelvo::testing::ScopedEnv other("SSL_CERT_FILE", pki_->other_ca_pem());
    Attempt third = attempt("good", "localhost");
    ASSERT_FALSE(third.result.ok());
    EXPECT_EQ(third.result.error(), want_untrusted);
  }
  Attempt fourth = attempt("good", "localhost");
  EXPECT_TRUE(fourth.result.ok()) << fourth.result.error();
}

TEST_F(UpstreamTls, APeerThatIsNotTlsFailsTheHandshake) {
  TrustOnly trust(pki_->ca_pem(), pki_->empty_dir());
  net::io_context io;
  tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  net::co_spawn(
      io,
      [&acceptor]() -> net::awaitable<void> {
        auto [ec, socket] = co_await acceptor.async_accept(base::use_result);
        if (ec) co_return;
        char hello[512];
        co_await socket.async_read_some(net::buffer(hello), base::use_result);  // the ClientHello
        socket.close();  // hang up without answering
      },
      rethrow);
  auto got =
      run_await(io, connect_stream_measured("127.0.0.1", acceptor.local_endpoint().port(), true));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "upstream TLS: tls handshake eof");
}

}  // namespace
}  // namespace brelvo::proxy
