#include "proxy/connection/clienthello.h"
#include "base/use_result.h"

#include <openssl/ssl.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "support/upstream_test_support.h"

namespace brelvo::proxy::clienthello {
namespace {

namespace net = boost::asio;
using brelvo::testing::rethrow;
using brelvo::testing::TestPki;
using net::ip::tcp;

// ---- Building ClientHellos by hand

std::string u8(std::size_t v) { return std::string(1, static_cast<char>(v & 0xff)); }
std::string u16(std::size_t v) { return u8(v >> 8) + u8(v); }
std::string u24(std::size_t v) { return u8(v >> 16) + u16(v); }

std::string extension(std::size_t type, const std::string& data) {
  return u16(type) + u16(data.size()) + data;
}
std::string server_name(const std::vector<std::pair<int, std::string>>& entries) {
  std::string list;
  for (const auto& [type, name] : entries) list += u8(type) + u16(name.size()) + name;
  return extension(0, u16(list.size()) + list);
}
std::string alpn(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += u8(name.size()) + name;
  return extension(16, u16(list.size()) + list);
}

// A record with one ClientHello. Without `extensions` the hello ends after
// its compression methods.
std::string client_hello(const std::optional<std::string>& extensions) {
  std::string body = "\x03\x03" + std::string(32, 'r');  // version, random
  body += u8(32) + std::string(32, 's');                 // session id
  body += u16(4) + std::string("\x13\x01\x13\x02", 4);   // cipher suites
  body += u8(1) + std::string(1, '\0');                  // compression methods
  if (extensions) body += u16(extensions->size()) + *extensions;
  const std::string handshake = u8(1) + u24(body.size()) + body;
  return "\x16\x03\x01" + u16(handshake.size()) + handshake;
}

// Parses from an exact-size heap copy, so that reading past the end would be
// caught by the address sanitizer.
ParsedClientHello parse_exact(const std::string& bytes) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  return parse_client_hello(std::span<const std::uint8_t>(copy.data(), copy.size()));
}

ParsedClientHello hello_with(std::optional<std::string> sni, std::vector<std::string> alpn_list) {
  return ParsedClientHello{std::move(sni), std::move(alpn_list), true};
}

TEST(ParseClientHello, HandBuiltCases) {
  const std::string invalid_utf8 = "\xff\xfe.test";
  struct Case {
    const char* name;
    std::string bytes;
    ParsedClientHello want;
  };
  const Case cases[] = {
      {"sni and alpn", client_hello(server_name({{0, "example.test"}}) + alpn({"h2", "http/1.1"})),
       hello_with("example.test", {"h2", "http/1.1"})},
      {"first entry of another type", client_hello(server_name({{1, "other"}, {0, "b.test"}})),
       hello_with("b.test", {})},
      {"two host names", client_hello(server_name({{0, "a.test"}, {0, "b.test"}})),
       hello_with("a.test", {})},
      {"invalid utf-8 name passed over",
       client_hello(server_name({{0, invalid_utf8}, {0, "ok.test"}})), hello_with("ok.test", {})},
      {"name kept unchanged", client_hello(server_name({{0, " MiXeD.Test. "}})),
       hello_with(" MiXeD.Test. ", {})},
      {"two server_name extensions",
       client_hello(server_name({{1, "x"}}) + server_name({{0, "second.test"}})),
       hello_with("second.test", {})},
      {"two alpn extensions", client_hello(alpn({"h2"}) + alpn({"http/1.1", "spdy/3"})),
       hello_with(std::nullopt, {"h2", "http/1.1", "spdy/3"})},
      {"empty alpn name", client_hello(alpn({"", "h2"})), hello_with(std::nullopt, {"", "h2"})},
      {"alpn decoded lossily", client_hello(alpn({"a\xff"})),
       hello_with(std::nullopt, {"a\xEF\xBF\xBD"})},
      {"other extensions skipped",
       client_hello(extension(43, "\x02\x03\x04") + server_name({{0, "s.test"}}) +
                    extension(13, "")),
       hello_with("s.test", {})},
      {"empty extension block", client_hello(std::string()), hello_with(std::nullopt, {})},
      {"no extensions field", client_hello(std::nullopt), ParsedClientHello{}},
      // Extension walk: what fits is taken, the rest is dropped.
      {"extension longer than the block",
       client_hello(alpn({"h2"}) + u16(0) + u16(100) + server_name({{0, "late.test"}})),
       hello_with(std::nullopt, {"h2"})},
      {"server name list too short", client_hello(extension(0, u16(2) + "ab") + alpn({"h2"})),
       hello_with(std::nullopt, {"h2"})},
      {"server name list beyond its extension",
       client_hello(extension(0, u16(40) + u8(0) + u16(3) + "abc") + alpn({"h2"})),
       hello_with(std::nullopt, {"h2"})},
      {"name beyond its list",
       client_hello(extension(0, u16(6) + u8(0) + u16(1) + "a" + u8(0) + u16(9) + "b")),
       hello_with("a", {})},
      {"zero alpn list", client_hello(extension(16, u16(0))), hello_with(std::nullopt, {})},
      {"alpn name beyond its list",
       client_hello(extension(16, u16(5) + u8(2) + "h2" + u8(9) + "x")),
       hello_with(std::nullopt, {"h2"})},
      {"one-byte extension data", client_hello(extension(0, "x") + extension(16, "y")),
       hello_with(std::nullopt, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedClientHello got = parse_exact(c.bytes);
    EXPECT_EQ(got.sni, c.want.sni);
    EXPECT_EQ(got.alpn, c.want.alpn);
    EXPECT_EQ(got.complete, c.want.complete);
  }
}

TEST(ParseClientHello, RejectsWhatIsNotOneWholeClientHelloRecord) {
  const std::string good = client_hello(server_name({{0, "a.test"}}));
  ASSERT_TRUE(parse_exact(good).complete);

  std::string not_handshake = good;
  not_handshake[0] = 23;
  std::string not_client_hello = good;
  not_client_hello[5] = 2;
  // The handshake claims more than its record holds: it would continue in
  // the next record, which is not assembled.
  std::string spans_records = good;
  spans_records[8] = static_cast<char>(spans_records[8] + 1);
  std::string short_record = good.substr(0, 5) + std::string("\x01\x00\x00", 3);
  short_record[3] = 0;
  short_record[4] = 3;
  const std::string tiny_hello =
      "\x16\x03\x01" + u16(4 + 34) + u8(1) + u24(34) + std::string(34, 'x');

  for (const std::string& bytes :
       {not_handshake, not_client_hello, spans_records, short_record, tiny_hello, std::string(),
        std::string("\x16\x03\x01\x00", 4), std::string("GET / HTTP/1.1\r\n\r\n")}) {
    SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, 12)));
    EXPECT_EQ(parse_exact(bytes), ParsedClientHello{});
  }
  // Every cut-off prefix of a whole record parses to nothing.
  for (std::size_t n = 0; n < good.size(); ++n) {
    ASSERT_EQ(parse_exact(good.substr(0, n)), ParsedClientHello{}) << "prefix of " << n;
  }
  // Bytes after the record (the next record) do not matter.
  EXPECT_EQ(parse_exact(good + "\x17\x03\x03garbage"), parse_exact(good));
}

// ---- Real ClientHellos from OpenSSL, through a real socket

struct Loopback {
  net::io_context io;
  tcp::acceptor acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  tcp::endpoint endpoint() const { return acceptor.local_endpoint(); }
};

// Starts an OpenSSL client handshake with the given SNI and ALPN protocols;
// it waits for a ServerHello until `server_done` fires or the server answers.
net::awaitable<void> openssl_client(tcp::endpoint to, std::string sni,
                                    std::vector<std::string> protocols, bool* handshake_ok) {
  auto executor = co_await net::this_coro::executor;
  net::ssl::context context(net::ssl::context::tls_client);
  context.set_verify_mode(net::ssl::verify_none);
  net::ssl::stream<tcp::socket> stream(executor, context);
  SSL_set_tlsext_host_name(stream.native_handle(), sni.c_str());
  std::string wire;
  for (const std::string& p : protocols) wire += u8(p.size()) + p;
  SSL_set_alpn_protos(stream.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                      static_cast<unsigned>(wire.size()));
  auto [cec] = co_await stream.next_layer().async_connect(to, base::use_result);
  if (cec) co_return;
  auto [hec] = co_await stream.async_handshake(net::ssl::stream_base::client, base::use_result);
  if (handshake_ok) *handshake_ok = !hec;
  if (!hec) co_await stream.async_shutdown(base::use_result);
}

// The bytes of the first record an OpenSSL client sends.
std::string capture_client_hello(const std::string& sni,
                                 const std::vector<std::string>& protocols) {
  Loopback lo;
  std::string record;
  net::co_spawn(lo.io, openssl_client(lo.endpoint(), sni, protocols, nullptr), rethrow);
  net::co_spawn(
      lo.io,
      [&]() -> net::awaitable<void> {
        auto [ec, socket] = co_await lo.acceptor.async_accept(base::use_result);
        if (ec) co_return;
        std::string header(5, '\0');
        co_await net::async_read(socket, net::buffer(header), base::use_result);
        std::string rest((std::size_t{std::uint8_t(header[3])} << 8) | std::uint8_t(header[4]),
                         '\0');
        co_await net::async_read(socket, net::buffer(rest), base::use_result);
        record = header + rest;
      },  // the socket closes here, which ends the client's handshake
      rethrow);
  brelvo::testing::run_within(lo.io);
  return record;
}

TEST(ParseClientHello, RealOpenSslHellosSurviveTruncationAndMutation) {
  const std::string real = capture_client_hello("example.test", {"h2", "http/1.1"});
  ASSERT_GT(real.size(), 100u);
  const ParsedClientHello parsed = parse_exact(real);
  EXPECT_EQ(parsed, hello_with("example.test", {"h2", "http/1.1"}));

  for (std::size_t n = 0; n < real.size(); ++n) {
    ASSERT_EQ(parse_exact(real.substr(0, n)), ParsedClientHello{}) << "prefix of " << n;
  }
  // Random damage: whatever it yields, it reads only the bytes it was given
  // (checked by the sanitizers) and never claims more than the input holds.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::string damaged = real;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      damaged[random() % damaged.size()] = static_cast<char>(random());
    }
    if (round % 3 == 0) damaged.resize(random() % (damaged.size() + 1));
    const ParsedClientHello got = parse_exact(damaged);
    if (got.sni) {
      ASSERT_LE(got.sni->size(), damaged.size());
    }
    ASSERT_LE(got.alpn.size(), damaged.size());
  }
}

// Runs peek_client_hello (or, given `early`, client_hello_after with it) on
// the accepted side while `client` acts on the other; returns the result
// and, when `drain` is set, what the server could read afterwards (the
// peeked bytes must still be there).
struct PeekRun {
  ParsedClientHello parsed;
  std::string read_after;
};

PeekRun peek_against(std::function<net::awaitable<void>(tcp::socket&)> client,
                     std::size_t drain = 0, std::optional<std::string> early = std::nullopt) {
  Loopback lo;
  PeekRun run;
  net::co_spawn(
      lo.io,
      [&]() -> net::awaitable<void> {
        tcp::socket socket(lo.io);
        co_await socket.async_connect(lo.endpoint(), base::use_result);
        co_await client(socket);
      },
      rethrow);
  net::co_spawn(
      lo.io,
      [&]() -> net::awaitable<void> {
        auto [ec, socket] = co_await lo.acceptor.async_accept(base::use_result);
        if (ec) co_return;
        if (early) {
          run.parsed = co_await client_hello_after(socket, *early);
        } else {
          run.parsed = co_await peek_client_hello(socket);
        }
        if (drain) {
          run.read_after.resize(drain);
          auto [rec, n] =
              co_await net::async_read(socket, net::buffer(run.read_after), base::use_result);
          run.read_after.resize(n);
        }
      },
      rethrow);
  brelvo::testing::run_within(lo.io);
  return run;
}

net::awaitable<void> write_text(tcp::socket& socket, const std::string& text) {
  co_await net::async_write(socket, net::buffer(text), base::use_result);
}

// Waits until the server closes (the client keeps its side open meanwhile).
net::awaitable<void> wait_for_close(tcp::socket& socket) {
  char byte;
  co_await socket.async_read_some(net::buffer(&byte, 1), base::use_result);
}

TEST(PeekClientHello, ARealHandshakeStillSeesTheClientHello) {
  TestPki pki;
  Loopback lo;
  ParsedClientHello parsed;
  bool client_ok = false;
  bool server_ok = false;
  net::co_spawn(lo.io,
                openssl_client(lo.endpoint(), "example.test", {"h2", "http/1.1"}, &client_ok),
                rethrow);
  net::co_spawn(
      lo.io,
      [&]() -> net::awaitable<void> {
        auto [ec, socket] = co_await lo.acceptor.async_accept(base::use_result);
        if (ec) co_return;
        parsed = co_await peek_client_hello(socket);
        net::ssl::context context(net::ssl::context::tls_server);
        context.use_certificate_chain_file(pki.cert("good"));
        context.use_private_key_file(pki.key("good"), net::ssl::context::pem);
        net::ssl::stream<tcp::socket> stream(std::move(socket), context);
        auto [hec] =
            co_await stream.async_handshake(net::ssl::stream_base::server, base::use_result);
        server_ok = !hec;
        char byte;
        co_await stream.async_read_some(net::buffer(&byte, 1),
                                        base::use_result);  // the client's close
      },
      rethrow);
  brelvo::testing::run_within(lo.io);
  EXPECT_EQ(parsed, hello_with("example.test", {"h2", "http/1.1"}));
  EXPECT_TRUE(server_ok);
  EXPECT_TRUE(client_ok);
}

TEST(PeekClientHello, WaitsForAHelloSentInTwoSegments) {
  const std::string real = capture_client_hello("split.test", {"http/1.1"});
  ASSERT_GT(real.size(), 40u);
  PeekRun run = peek_against(
      [&](tcp::socket& socket) -> net::awaitable<void> {
        co_await write_text(socket, real.substr(0, 20));
        net::steady_timer pause(socket.get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(base::use_result);
        co_await write_text(socket, real.substr(20));
        co_await wait_for_close(socket);
      },
      real.size());
  EXPECT_EQ(run.parsed, hello_with("split.test", {"http/1.1"}));
  EXPECT_EQ(run.read_after, real);  // nothing was consumed
}

TEST(PeekClientHello, EndsEarlyOnWhatCannotBecomeAHello) {
  const std::string http = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    const char* name;
    std::string send;
    bool close_after;
  };
  const Case cases[] = {
      {"plain HTTP in the tunnel", http, false},
      {"record too long for the buffer", std::string("\x16\x03\x01\x4e\x20", 5), false},
      {"handshake spread over two records",
       [] {
         std::string hello = client_hello(server_name({{0, "a.test"}}));
         hello[8] = static_cast<char>(hello[8] + 1);
         return hello;
       }(),
       false},
      {"no extensions field", client_hello(std::nullopt), false},
      {"client closes at once", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeekRun run = peek_against(
        [&](tcp::socket& socket) -> net::awaitable<void> {
          co_await write_text(socket, c.send);
          if (c.close_after) {
            socket.close();
            co_return;
          }
          co_await wait_for_close(socket);
        },
        c.send.size());
    EXPECT_EQ(run.parsed, ParsedClientHello{});
    EXPECT_EQ(run.read_after, c.send);
  }
}

TEST(PeekClientHello, GivesUpOnASilentClientAfterTheLimit) {
  PeekRun run = peek_against(
      [](tcp::socket& socket) -> net::awaitable<void> { co_await wait_for_close(socket); });
  EXPECT_EQ(run.parsed, ParsedClientHello{});
}

// ---- A hello whose start came behind the CONNECT head

// The client sends `queued` and keeps its side open (or closes it at once
// with `close_after`); the server holds `early` as already read.
PeekRun after_early(const std::string& early, const std::string& queued, bool close_after = false) {
  return peek_against(
      [&](tcp::socket& socket) -> net::awaitable<void> {
        co_await write_text(socket, queued);
        if (close_after) {
          socket.close();
          co_return;
        }
        co_await wait_for_close(socket);
      },
      queued.size(), early);
}

TEST(ClientHelloAfter, JoinsTheBytesReadWithThoseStillQueued) {
  const std::string real = capture_client_hello("after.test", {"h2", "http/1.1"});
  ASSERT_GT(real.size(), 40u);
  struct Case {
    const char* name;
    std::size_t split;  // bytes the handler read with the CONNECT head
  };
  const Case cases[] = {
      {"nothing read", 0},
      {"first byte", 1},
      {"inside the record header", 3},
      {"all of the header but its last byte", 4},
      {"exactly the record header", 5},
      {"header and handshake type", 6},
      {"inside the handshake header", 8},
      {"inside the body", real.size() / 2},
      {"all but the last byte", real.size() - 1},
      {"the whole record", real.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeekRun run = after_early(real.substr(0, c.split), real.substr(c.split));
    EXPECT_EQ(run.parsed, hello_with("after.test", {"h2", "http/1.1"}));
    EXPECT_EQ(run.read_after, real.substr(c.split));  // nothing was consumed
  }
}

TEST(ClientHelloAfter, WhatWasReadDecidesWhenItSuffices) {
  const std::string real = capture_client_hello("early.test", {"http/1.1"});
  const ParsedClientHello whole = hello_with("early.test", {"http/1.1"});
  struct Case {
    const char* name;
    std::string early;
    std::string queued;
    bool close_after;
    ParsedClientHello want;
  };
  const Case cases[] = {
      // The queued hello is not looked at: the client began otherwise.
      {"plain HTTP read", "GET / HTTP/1.1\r\n", real, false, ParsedClientHello{}},
      {"record too long for the buffer", std::string("\x16\x03\x01\x4e\x20", 5), real, false,
       ParsedClientHello{}},
      {"whole record read, other bytes queued", real, std::string("\x17\x03\x03\x00\x01x", 6),
       false, whole},
      {"whole record and more than a buffer read", real + std::string(kPeekBufferBytes + 100, 'x'),
       "", false, whole},
      {"start read, client closes", real.substr(0, 10), "", true, ParsedClientHello{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeekRun run = after_early(c.early, c.queued, c.close_after);
    EXPECT_EQ(run.parsed, c.want);
    EXPECT_EQ(run.read_after, c.queued);
  }
}

}  // namespace
}  // namespace brelvo::proxy::clienthello
