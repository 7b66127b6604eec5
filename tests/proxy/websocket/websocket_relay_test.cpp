// The WebSocket relay end to end over loopback: a client, the proxy side
// built from the upgrade helpers and relay_websocket, and an echo server;
// messages land in a real store in a temporary directory.
#include <gtest/gtest.h>

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/lenient_message.h"
#include "platform/base64.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/upstream/proxy_io.h"
#include "proxy/websocket/websocket_exchange.h"
#include "proxy/websocket/websocket_relay.h"
#include "proxy/websocket/websocket_upgrade.h"
#include "support/held_store.h"
#include "support/test_pki.h"
#include "support/websocket_test_peers.h"
#include "support/websocket_test_store.h"

namespace brelvo::proxy {
namespace {

using namespace testing::ws;
using tcp = net::ip::tcp;
using TlsStream = net::ssl::stream<tcp::socket>;

const std::string kRequest =
    "GET http://127.0.0.1/chat HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Extensions: permessage-deflate\r\n"
    "\r\n";
constexpr std::array<std::uint8_t, 4> kKey = {0xde, 0xad, 0xbe, 0xef};

// The proxy side of one connection: the client's upgrade request, the
// upgrade upstream, the answer relayed and recorded, then the relay.
struct ProxyRun {
  std::optional<Result<UpgradeEnd>> relay;
  std::string early_client;
};

template <class Client>
net::awaitable<void> proxy_side(Client& client, tcp::endpoint upstream_at, store::Store& store,
                                std::string flow_id, ProxyRun& run, TokenBucket* upload = nullptr,
                                TokenBucket* download = nullptr) {
  std::string buffer;
  std::array<char, 8192> chunk;
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    auto [ec, n] = co_await client.async_read_some(net::buffer(chunk), base::use_result);
    if (ec) co_return;
    buffer.append(chunk.data(), n);
  }
  const std::size_t end = buffer.find("\r\n\r\n") + 4;
  run.early_client = buffer.substr(end);
  buffer.resize(end);
  EXPECT_TRUE(is_websocket_upgrade(http::parse_headers(buffer)));

  tcp::socket socket(co_await net::this_coro::executor);
  auto [cec] = co_await socket.async_connect(upstream_at, base::use_result);
  if (cec) co_return;
  auto upstream = make_tcp_io(std::move(socket));
  http::MessageParser parser(http::MessageParser::Role::Request);
  EXPECT_FALSE(parser.feed(buffer).error);
  const std::string request =
      http::to_bytes(rewrite_upgrade_request(parser.head(), "GET", "/chat",
                                             "127.0.0.1:" + std::to_string(upstream_at.port())))
          .value();
  const WriteOutcome sent = co_await write_whole(*upstream, net::buffer(request));
  if (sent.ec) co_return;
  Exchange exchange;
  exchange.flow = WsStoreFixture::flow(flow_id);
  exchange.flow.scheme = "http";
  exchange.flow.status.reset();
  exchange.flow.websocket = false;
  exchange.start = base::MonoClock::now();
  // The fixture owns the store.
  exchange.context.store = std::shared_ptr<store::Store>(std::shared_ptr<void>(), &store);
  model::Timing timing;
  timing.connect_ms = 3;
  timing.ttfb_ms = 99;  // not the connection's: left out of the flow
  const WebSocketUpstream upstream_side{*upstream, timing, upload, download};
  run.relay = co_await websocket_exchange(client, exchange, upstream_side, run.early_client);
  // The connection ends with the relay.
  boost::system::error_code ignored;
  client.lowest_layer().close(ignored);
}

// What the client saw.
struct ClientLog {
  std::string status_line;
  std::vector<std::string> received;  // payloads of the data frames it read, in order
  bool clean_end = false;             // its final read saw an orderly end of stream
  boost::system::error_code end_error;
};

// Frames of one message as the client sends it: masked, split in frames of
// `piece` bytes.
std::string client_message(std::uint8_t opcode, std::string_view payload, std::size_t piece,
                           bool rsv1 = false) {
  std::string out;
  std::size_t at = 0;
  do {
    const std::string_view part = payload.substr(at, piece);
    const bool first = at == 0;
    at += part.size();
    out += frame({.opcode = first ? opcode : std::uint8_t{0},
                  .payload = std::string(part),
                  .fin = at >= payload.size(),
                  .rsv1 = first && rsv1,
                  .mask = kKey});
  } while (at < payload.size());
  return out;
}

struct Outgoing {
  std::uint8_t opcode;
  std::string wire;  // the payload as sent (compressed when rsv1)
  bool rsv1 = false;
  std::size_t piece = 1 << 20;
};

template <class Stream>
net::awaitable<void> client_side(Stream& s, std::vector<Outgoing> messages, ClientLog& log,
                                 bool close_with_frame = true) {
  // The upgrade request and a first frame in one write.
  const std::string opening = kRequest + client_message(1, "early hello", 64);
  if (!co_await write(s, opening)) co_return;
  const std::string head = co_await read_head(s);
  log.status_line = head.substr(0, head.find("\r\n"));
  for (int i = 0; i < 2; ++i) {  // the server's hello, the echo of the early frame
    auto f = co_await read_frame(s);
    if (!f) co_return;
    log.received.push_back(f->payload);
  }
  for (const Outgoing& m : messages) {
    const std::string out = client_message(m.opcode, m.wire, m.piece, m.rsv1);
    if (!co_await write(s, out)) co_return;
    auto f = co_await read_frame(s);
    if (!f) co_return;
    EXPECT_EQ(f->rsv1, m.rsv1);
    log.received.push_back(f->payload);
  }
  if (close_with_frame) {
    const std::string close = client_message(8,
                                             "\x03\xe8"
                                             "bye",
                                             64);
    if (!co_await write(s, close)) co_return;
    auto f = co_await read_frame(s);
    if (!f) co_return;
    EXPECT_EQ(f->opcode, 8);
  } else {
    boost::system::error_code ignored;
    s.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
  }
  auto last = co_await read_frame(s, &log.end_error);
  EXPECT_FALSE(last.has_value());
  log.clean_end = log.end_error == net::error::eof;
}

struct Stored {
  std::string kind;
  std::string payload;
  std::uint64_t size;
  bool truncated;
  bool compressed;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << s.kind << "[" << s.size << "] " << s.payload.substr(0, 40);
}

class WebSocketRelay : public WsStoreFixture {
 protected:
  std::vector<Stored> stored(std::string_view direction) {
    auto messages = store().websocket_messages("flow-ws");
    EXPECT_TRUE(messages.ok());
    std::vector<Stored> out;
    for (const auto& m : *messages) {
      if (m.direction == direction) {
        out.push_back({m.kind, m.payload, m.size, m.truncated, m.compressed});
      }
    }
    return out;
  }

  // Accepts one plain client and runs the proxy side of its connection,
  // kept in `accepted`, into `run`.
  void serve_plain_client(tcp::socket& accepted, ProxyRun& run, TokenBucket* upload = nullptr,
                          TokenBucket* download = nullptr) {
    net::co_spawn(
        io,
        [this, &accepted, &run, upload, download]() -> net::awaitable<void> {
          auto [ec, socket] = co_await proxy_acceptor.async_accept(base::use_result);
          if (ec) co_return;
          accepted = std::move(socket);
          co_await proxy_side(accepted, upstream_acceptor.local_endpoint(), store(), "flow-ws", run,
                              upload, download);
        },
        net::detached);
  }

  net::io_context io;
  tcp::acceptor upstream_acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
  tcp::acceptor proxy_acceptor{io, {net::ip::make_address("127.0.0.1"), 0}};
};

TEST_F(WebSocketRelay, PlainClientBothDirections) {
  std::mt19937 rng(1);
  std::string big(3 * 1048576 + 17, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  const std::vector<Outgoing> messages = {
      {1, "hello"},
      {2, std::string("\x00\x01\x02", 3)},
      {2, big, false, 65536},  // fragmented into 49 frames
      {1, "caf\xC3\xA9"},
  };
  EchoLog server;
  ClientLog client;
  ProxyRun run;
  // Pacing through generous limiters exercises the paced write path.
  TokenBucket upload = TokenBucket::from_kbps(1 << 20);
  TokenBucket download = TokenBucket::from_kbps(1 << 20);
  tcp::socket accepted(io);
  net::co_spawn(io, echo_server(upstream_acceptor, server), net::detached);
  serve_plain_client(accepted, run, &upload, &download);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        tcp::socket s(io);
        auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
        if (ec) co_return;
        co_await client_side(s, messages, client);
      },
      net::detached);
  io.run_for(std::chrono::seconds(120));

  ASSERT_TRUE(run.relay.has_value());
  EXPECT_TRUE(run.relay->ok()) << run.relay->error();
  EXPECT_EQ(client.status_line, "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(server.request_head.substr(0, server.request_head.find("\r\n\r\n") + 4),
            "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(upstream_acceptor.local_endpoint().port()) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
  EXPECT_TRUE(server.saw_close);

  // Both directions arrived intact, the 3 MiB message byte for byte.
  ASSERT_EQ(client.received.size(), 2u + messages.size());
  EXPECT_EQ(client.received[0], "hello from server");
  EXPECT_EQ(client.received[1], "early hello");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(client.received[2 + i] == messages[i].wire) << "message " << i;
  }
  EXPECT_TRUE(client.clean_end) << client.end_error.message();

  // Each direction's messages are stored in stream order.
  const std::string big_shown = platform::base64::encode(big.substr(0, 1048576));
  EXPECT_EQ(stored("client_to_server"),
            (std::vector<Stored>{{"Text", "early hello", 11, false, false},
                                 {"Text", "hello", 5, false, false},
                                 {"Binary", "AAEC", 3, false, false},
                                 {"Binary", big_shown, big.size(), true, false},
                                 {"Text", "caf\xC3\xA9", 5, false, false},
                                 {"Close", "1000 \u00b7 bye", 5, false, false}}));
  EXPECT_EQ(stored("server_to_client"),
            (std::vector<Stored>{{"Text", "hello from server", 17, false, false},
                                 {"Text", "early hello", 11, false, false},
                                 {"Text", "hello", 5, false, false},
                                 {"Binary", "AAEC", 3, false, false},
                                 {"Binary", big_shown, big.size(), true, false},
                                 {"Text", "caf\xC3\xA9", 5, false, false},
                                 {"Close", "1000 \u00b7 bye", 5, false, false}}));
  auto flow = store().flow_by_id("flow-ws");
  ASSERT_TRUE(flow.ok() && flow->has_value());
  EXPECT_EQ((*flow)->scheme, "ws");
  EXPECT_TRUE((*flow)->websocket);
  EXPECT_EQ((*flow)->status, 101);
  EXPECT_EQ((*flow)->response_headers.front(), (model::Header{"Upgrade", "websocket"}));
  EXPECT_EQ((*flow)->timing,
            (model::Timing{std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE((*flow)->duration_ms.has_value());
}

TEST_F(WebSocketRelay, TlsClientWithSharedCompressionWindow) {
  // A self-signed certificate for the proxy's TLS side toward the client.
  const auto cert = brelvo::testing::TestCertificate::make();
  net::ssl::context server_tls(net::ssl::context::tls_server);
  server_tls.use_certificate_chain(net::buffer(cert.cert_pem));
  server_tls.use_private_key(net::buffer(cert.key_pem), net::ssl::context::pem);
  net::ssl::context client_tls(net::ssl::context::tls_client);
  client_tls.set_verify_mode(net::ssl::verify_none);

  // The client keeps one compression stream; the echo server sends the
  // payloads back as received, which is a valid stream the other way too.
  Deflater deflater;
  const std::vector<std::string> texts = {
      R"({"op":"subscribe","channel":"trades","symbols":["AAA","BBB"]})",
      R"({"op":"subscribe","channel":"trades","symbols":["AAA","CCC"]})",
      R"({"op":"subscribe","channel":"quotes","symbols":["AAA","BBB"]})",
  };
  std::vector<Outgoing> messages;
  for (const auto& t : texts) messages.push_back({1, deflater.compress(t), true, 16});

  EchoLog server;
  ClientLog client;
  ProxyRun run;
  std::optional<TlsStream> accepted;
  net::co_spawn(io, echo_server(upstream_acceptor, server, "permessage-deflate"), net::detached);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto [ec, socket] = co_await proxy_acceptor.async_accept(base::use_result);
        if (ec) co_return;
        accepted.emplace(std::move(socket), server_tls);
        auto [hs] =
            co_await accepted->async_handshake(net::ssl::stream_base::server, base::use_result);
        if (hs) co_return;
        co_await proxy_side(*accepted, upstream_acceptor.local_endpoint(), store(), "flow-ws", run);
      },
      net::detached);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        TlsStream s(io, client_tls);
        auto [ec] = co_await s.next_layer().async_connect(proxy_acceptor.local_endpoint(),
                                                          base::use_result);
        if (ec) co_return;
        auto [hs] = co_await s.async_handshake(net::ssl::stream_base::client, base::use_result);
        if (hs) co_return;
        co_await client_side(s, messages, client);
      },
      net::detached);
  io.run_for(std::chrono::seconds(120));

  ASSERT_TRUE(run.relay.has_value());
  EXPECT_TRUE(run.relay->ok()) << run.relay->error();
  ASSERT_EQ(client.received.size(), 2u + texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(client.received[2 + i], messages[i].wire);
  // The upstream's end reached the TLS client as close_notify, not a cut.
  EXPECT_TRUE(client.clean_end) << client.end_error.message();

  std::vector<Stored> want = {{"Text", "early hello", 11, false, false}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    want.push_back({"Text", texts[i], messages[i].wire.size(), false, true});
  }
  want.push_back({"Close", "1000 \u00b7 bye", 5, false, false});
  EXPECT_EQ(stored("client_to_server"), want);
  want.insert(want.begin(), {"Text", "hello from server", 17, false, false});
  EXPECT_EQ(stored("server_to_client"), want);
}

TEST_F(WebSocketRelay, ClientEndOfStreamShutsDownUpstreamWriting) {
  EchoLog server;
  ClientLog client;
  ProxyRun run;
  tcp::socket accepted(io);
  net::co_spawn(io, echo_server(upstream_acceptor, server), net::detached);
  serve_plain_client(accepted, run);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        tcp::socket s(io);
        auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
        if (ec) co_return;
        std::vector<Outgoing> one;
        one.push_back({1, "only one"});
        co_await client_side(s, std::move(one), client, false);
      },
      net::detached);
  io.run_for(std::chrono::seconds(60));

  ASSERT_TRUE(run.relay.has_value());
  EXPECT_TRUE(run.relay->ok()) << run.relay->error();
  EXPECT_TRUE(server.saw_end_of_stream);
  EXPECT_FALSE(server.saw_close);
  EXPECT_EQ(stored("client_to_server").size(), 2u);
}

// A burst: the client sends thousands of messages without waiting for
// their echoes, so the echoes come back while the client's bytes are still
// being written upstream. Every message of both directions is stored, in
// order. The paced run keeps the upstream writes slow, so that many echo
// reads wait behind one of them.
TEST_F(WebSocketRelay, BurstOfMessagesIsStoredWhole) {
  constexpr int kMessages = 2000;  // both directions within one listing (5000)
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced upload" : "unpaced");
    ASSERT_TRUE(store().clear().ok());
    EchoLog server;
    ProxyRun run;
    TokenBucket upload = TokenBucket::from_kbps(16);
    tcp::socket accepted(io);
    net::co_spawn(io, echo_server(upstream_acceptor, server), net::detached);
    serve_plain_client(accepted, run, paced ? &upload : nullptr);
    std::string burst;
    for (int i = 0; i < kMessages; ++i)
      burst += client_message(1, "message " + std::to_string(i), 64);
    int echoed = 0;
    bool closed = false;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          tcp::socket s(io);
          auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
          const std::string opening = kRequest + client_message(1, "early hello", 64);
          if (ec || !co_await write(s, opening)) co_return;
          const std::string head = co_await read_head(s);
          for (int i = 0; i < 2; ++i) {  // the server's hello, the echo of the early frame
            if (!co_await read_frame(s)) co_return;
          }
          net::co_spawn(io, write(s, burst), net::detached);
          for (; echoed < kMessages; ++echoed) {
            auto f = co_await read_frame(s);
            if (!f) co_return;
            EXPECT_EQ(f->payload, "message " + std::to_string(echoed));
          }
          const std::string close = client_message(8, "\x03\xe8", 64);
          if (!co_await write(s, close)) co_return;
          auto f = co_await read_frame(s);
          closed = f && f->opcode == 8;
        },
        net::detached);
    io.restart();
    io.run_for(std::chrono::seconds(120));

    ASSERT_TRUE(run.relay.has_value());
    EXPECT_TRUE(run.relay->ok()) << run.relay->error();
    EXPECT_EQ(echoed, kMessages);
    EXPECT_TRUE(closed);
    for (const char* direction : {"client_to_server", "server_to_client"}) {
      SCOPED_TRACE(direction);
      const std::vector<Stored> messages = stored(direction);
      const std::size_t first = direction == std::string_view("server_to_client") ? 2 : 1;
      ASSERT_EQ(messages.size(), first + kMessages + 1);
      for (int i = 0; i < kMessages; ++i) {
        ASSERT_EQ(messages[first + i].payload, "message " + std::to_string(i)) << i;
      }
      EXPECT_EQ(messages.back().kind, "Close");
    }
  }
}

// A store that cannot commit holds the relay back, not its thread: with the
// store's connection held, the relay passes on the bytes of the read it has
// captured and then stops reading until those messages are stored, while
// the same thread goes on serving a timer; nothing waits for the writer
// beyond its byte budget. Once the store goes on, every message of the
// burst is relayed and stored, in order.
TEST_F(WebSocketRelay, SlowStoreHoldsTheRelayBackNotItsThread) {
  constexpr int kMessages = 1000;
  const std::string one = client_message(1, std::string(100, 'm'), 1024);
  // Whole messages one relay read (8192 bytes) can carry.
  const int per_read = static_cast<int>(8192 / one.size()) + 1;
  std::string burst;
  for (int i = 0; i < kMessages; ++i)
    burst += client_message(1, std::to_string(i) + std::string(100, 'm'), 1024);
  EchoLog server;
  ProxyRun run;
  tcp::socket accepted(io);
  tcp::socket s(io);
  std::optional<brelvo::testing::HeldConnection> held;
  int echoed = 0;
  bool closed = false;
  net::co_spawn(io, echo_server(upstream_acceptor, server), net::detached);
  serve_plain_client(accepted, run);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
        const std::string opening = kRequest + client_message(1, "early hello", 64);
        if (ec || !co_await write(s, opening)) co_return;
        const std::string head = co_await read_head(s);
        for (int i = 0; i < 2; ++i) {  // the server's hello, the echo of the early frame
          if (!co_await read_frame(s)) co_return;
        }
        // The flow is stored by now, so the walk has a row to stop at.
        held.emplace(store());
        net::co_spawn(io, write(s, burst), net::detached);
        for (; echoed < kMessages; ++echoed) {
          auto f = co_await read_frame(s);
          if (!f) co_return;
          EXPECT_EQ(f->payload, std::to_string(echoed) + std::string(100, 'm'));
        }
        const std::string close = client_message(8, "\x03\xe8", 64);
        if (!co_await write(s, close)) co_return;
        auto f = co_await read_frame(s);
        closed = f && f->opcode == 8;
      },
      net::detached);
  // While the store is held: the server got its first message of the
  // burst, then the thread ticks on for 50 ms.
  int server_while_held = -1, echoed_while_held = -1;
  bool within_budget = false;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        net::steady_timer timer(io);
        for (int ticks = 0; ticks < 50;) {
          timer.expires_after(std::chrono::milliseconds(1));
          co_await timer.async_wait(net::use_awaitable);
          if (held && server.messages > 1) ++ticks;
        }
        server_while_held = server.messages;
        echoed_while_held = echoed;
        within_budget = store().flow_backlog_bytes() <= store().flow_budget_bytes();
        held->release();
      },
      net::detached);
  io.run_for(std::chrono::seconds(120));
  held.reset();

  // The early message and at most one read of the burst went through.
  EXPECT_GT(server_while_held, 1);
  EXPECT_LE(server_while_held, 1 + per_read);
  EXPECT_LE(echoed_while_held, per_read);
  EXPECT_TRUE(within_budget);

  ASSERT_TRUE(run.relay.has_value());
  EXPECT_TRUE(run.relay->ok()) << run.relay->error();
  EXPECT_EQ(echoed, kMessages);
  EXPECT_TRUE(closed);
  for (const char* direction : {"client_to_server", "server_to_client"}) {
    SCOPED_TRACE(direction);
    const std::vector<Stored> messages = stored(direction);
    const std::size_t first = direction == std::string_view("server_to_client") ? 2 : 1;
    ASSERT_EQ(messages.size(), first + kMessages + 1);
    for (int i = 0; i < kMessages; ++i)
      ASSERT_EQ(messages[first + i].payload, std::to_string(i) + std::string(100, 'm')) << i;
    EXPECT_EQ(messages.back().kind, "Close");
  }
}

TEST_F(WebSocketRelay, UpstreamResetEndsWithItsError) {
  ProxyRun run;
  tcp::socket accepted(io);
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\n\r\n" +
                             frame({.opcode = 1, .payload = "hello from server"}) +
                             frame({.opcode = 1, .payload = "early hello"});
  // Answers 101 with two frames, waits for the client's Ping (sent once the
  // client has both frames), then resets the connection.
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto [ec, socket] = co_await upstream_acceptor.async_accept(base::use_result);
        if (ec) co_return;
        const std::string head = co_await read_head(socket);
        if (!co_await write(socket, answer)) co_return;
        for (;;) {
          auto f = co_await read_frame(socket);
          if (!f || f->opcode == 9) break;
        }
        force_reset(socket);
        socket.close();
      },
      net::detached);
  serve_plain_client(accepted, run);
  const std::string opening = kRequest + client_message(1, "early hello", 64);
  const std::string ping = client_message(9, "are you there", 64);
  bool client_done = false;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        tcp::socket s(io);
        auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
        if (ec || !co_await write(s, opening)) co_return;
        const std::string head = co_await read_head(s);
        auto hello = co_await read_frame(s);
        auto echo = co_await read_frame(s);
        if (!hello || !echo || !co_await write(s, ping)) co_return;
        auto end = co_await read_frame(s);  // the proxy closes the connection
        client_done = !end.has_value();
      },
      net::detached);
  io.run_for(std::chrono::seconds(60));

  ASSERT_TRUE(run.relay.has_value());
  ASSERT_FALSE(run.relay->ok());
  EXPECT_EQ(run.relay->error(), "Connection reset by peer (os error 104)");
  EXPECT_TRUE(client_done);
  // What was relayed before the failure stays stored.
  EXPECT_EQ(stored("client_to_server"),
            (std::vector<Stored>{{"Text", "early hello", 11, false, false},
                                 {"Ping", "are you there", 13, false, false}}));
  EXPECT_EQ(stored("server_to_client").size(), 2u);
}

// The server ends first; the client learns of it only after it has sent
// more. What it sent late is read before its socket is closed, so its
// connection ends in order instead of with a reset.
TEST_F(WebSocketRelay, ServerEndOfStreamLetsTheClientEndItsSide) {
  ProxyRun run;
  tcp::socket accepted(io);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\n\r\n" + frame({.opcode = 1, .payload = "goodbye"});
  const std::string late_close = client_message(8, "\x03\xe8", 64);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto [ec, socket] = co_await upstream_acceptor.async_accept(base::use_result);
        if (ec) co_return;
        (void)co_await read_head(socket);
        if (!co_await write(socket, answer)) co_return;
        socket.shutdown(tcp::socket::shutdown_send);
        (void)co_await read_frame(socket);  // until the proxy ends its side
      },
      net::detached);
  serve_plain_client(accepted, run);
  tcp::socket s(io);
  std::optional<ReadFrame> goodbye;
  bool saw_end = false;
  boost::system::error_code last_read;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
        if (ec || !co_await write(s, kRequest)) co_return;
        (void)co_await read_head(s);
        goodbye = co_await read_frame(s);
        auto end = co_await read_frame(s);
        saw_end = !end.has_value();
        // Too late: the server is gone. Then this side ends too.
        if (!co_await write(s, late_close)) co_return;
        s.shutdown(tcp::socket::shutdown_send);
        std::array<char, 16> rest;
        std::tie(last_read, std::ignore) =
            co_await s.async_read_some(net::buffer(rest), base::use_result);
      },
      net::detached);
  io.run_for(std::chrono::seconds(60));

  ASSERT_TRUE(run.relay.has_value());
  EXPECT_TRUE(run.relay->ok()) << run.relay->error();
  ASSERT_TRUE(goodbye.has_value());
  EXPECT_EQ(goodbye->payload, "goodbye");
  EXPECT_TRUE(saw_end);
  EXPECT_EQ(last_read, net::error::eof) << last_read.message();
  int error = 0;
  socklen_t size = sizeof error;
  ASSERT_EQ(::getsockopt(s.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size), 0);
  EXPECT_EQ(error, 0) << "the proxy reset the connection";
}

// A handshake that does not end in 101, run through the whole branch: the
// server writes `answer` (nothing when empty) and then closes.
struct Handshake {
  std::optional<Result<UpgradeEnd>> result;
  std::string client_got;
  std::optional<model::Flow> flow;
};

class WebSocketHandshake : public WebSocketRelay {
 protected:
  Handshake run_answer(const std::string& answer) {
    Handshake out;
    ProxyRun run;
    tcp::socket accepted(io);
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          auto [ec, socket] = co_await upstream_acceptor.async_accept(base::use_result);
          if (ec) co_return;
          const std::string head = co_await read_head(socket);
          if (!answer.empty() && !co_await write(socket, answer)) co_return;
          EXPECT_FALSE(head.empty());
        },
        net::detached);
    serve_plain_client(accepted, run);
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          tcp::socket s(io);
          auto [ec] = co_await s.async_connect(proxy_acceptor.local_endpoint(), base::use_result);
          if (ec || !co_await write(s, kRequest)) co_return;
          std::array<char, 4096> chunk;
          for (;;) {
            auto [rec, n] = co_await s.async_read_some(net::buffer(chunk), base::use_result);
            if (rec) break;
            out.client_got.append(chunk.data(), n);
          }
        },
        net::detached);
    io.run_for(std::chrono::seconds(60));
    out.result = run.relay;
    auto flow = store().flow_by_id("flow-ws");
    EXPECT_TRUE(flow.ok());
    if (flow.ok()) out.flow = *flow;
    return out;
  }
};

TEST_F(WebSocketHandshake, OtherAnswerIsRecordedWithoutRelay) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  Handshake got = run_answer(answer);
  ASSERT_TRUE(got.result.has_value());
  EXPECT_TRUE(got.result->ok()) << got.result->error();
  EXPECT_EQ(got.client_got, answer);
  ASSERT_TRUE(got.flow.has_value());
  EXPECT_EQ(got.flow->status, 200);
  EXPECT_FALSE(got.flow->websocket);
  EXPECT_EQ(got.flow->scheme, "http");
  EXPECT_EQ(got.flow->response_size, answer.size());
  EXPECT_TRUE(got.flow->response_body.empty());
  EXPECT_TRUE(store().websocket_messages("flow-ws")->empty());
}

TEST_F(WebSocketHandshake, ServerClosingDuringHandshakeIsAFailedFlow) {
  Handshake got = run_answer("");
  ASSERT_TRUE(got.result.has_value());
  ASSERT_FALSE(got.result->ok());
  EXPECT_EQ(got.result->error(), "upstream-read-eof: WebSocket server closed during handshake");
  EXPECT_TRUE(got.client_got.empty());
  ASSERT_TRUE(got.flow.has_value());
  EXPECT_EQ(got.flow->error, "upstream-read-eof: WebSocket server closed during handshake");
  EXPECT_EQ(got.flow->status, std::nullopt);
  EXPECT_FALSE(got.flow->websocket);
}

}  // namespace
}  // namespace brelvo::proxy
