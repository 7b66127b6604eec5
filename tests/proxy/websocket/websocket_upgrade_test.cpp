// The upgrade test, the upstream upgrade request, the handshake answer (its
// completion rules and reading it from a real loopback server) and the flow
// fields it fills.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "http/message_parser.h"
#include "http/messages.h"
#include "proxy/upstream/proxy_io.h"
#include "proxy/websocket/websocket_upgrade.h"
#include "support/websocket_test_peers.h"

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using testing::ws::use_result;
using tcp = net::ip::tcp;

TEST(WebSocketUpgrade, IsUpgrade) {
  struct Case {
    const char* name;
    model::HeaderList headers;
    bool want;
  };
  const Case cases[] = {
      {"any letter case, keep-alive listed too",
       {{"Upgrade", "WebSocket"}, {"Connection", "keep-alive, Upgrade"}},
       true},
      {"separate headers", {{"connection", "upgrade"}, {"X", "1"}, {"UPGRADE", "websocket"}}, true},
      {"token trimmed",
       {{"Upgrade", "websocket"}, {"Connection", " keep-alive ,  upgrade "}},
       true},
      {"connection lists only keep-alive",
       {{"Upgrade", "websocket"}, {"Connection", "keep-alive"}},
       false},
      {"other protocol", {{"Upgrade", "h2c"}, {"Connection", "Upgrade"}}, false},
      {"no upgrade header", {{"Connection", "Upgrade"}}, false},
      {"token must be whole", {{"Upgrade", "websocket"}, {"Connection", "upgraded"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_websocket_upgrade(c.headers), c.want);
  }
}

TEST(WebSocketUpgrade, RewriteRequest) {
  const std::string raw =
      "GET http://chat.example.com:8080/socket?x=1 HTTP/1.1\r\n"
      "Host: chat.example.com:8080\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Proxy-Authorization: Basic dTpw\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "host: second.example\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "\r\n"
      "\x81\x02hi";
  http::MessageParser parser(http::MessageParser::Role::Request);
  ASSERT_FALSE(parser.feed(raw).error);
  ASSERT_TRUE(parser.done());
  EXPECT_EQ(http::to_bytes(rewrite_upgrade_request(parser.head(), "GET", "/socket?x=1",
                                                   "chat.example.com:8080"))
                .value(),
            "GET /socket?x=1 HTTP/1.1\r\n"
            "Host: chat.example.com:8080\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "\r\n");
}

TEST(WebSocketUpgrade, FillFlow) {
  struct Case {
    const char* scheme;
    std::string head;
    std::optional<std::uint16_t> status;
    bool websocket;
    const char* scheme_after;
  };
  const Case cases[] = {
      {"https", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 101, true, "wss"},
      {"http", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 101, true, "ws"},
      {"wss", "HTTP/1.1 101 Switching Protocols\r\n\r\n", 101, true, "wss"},
      {"http", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, false, "http"},
  };
  // The head as the parser reads it.
  auto parsed = [](std::string_view head) {
    http::MessageParser parser(http::MessageParser::Role::Response);
    EXPECT_FALSE(parser.feed(head, true).error);
    return parser.head();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    model::Flow flow;
    flow.scheme = c.scheme;
    fill_upgrade_flow(flow, parsed(c.head), c.head.size());
    EXPECT_EQ(flow.status, c.status);
    EXPECT_EQ(flow.websocket, c.websocket);
    EXPECT_EQ(flow.scheme, c.scheme_after);
    EXPECT_EQ(flow.response_size, c.head.size());
    EXPECT_TRUE(flow.response_body.empty());
  }
  model::Flow flow;
  fill_upgrade_flow(flow,
                    parsed("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nA:  "
                           "b\r\n\r\n"),
                    0);
  EXPECT_EQ(flow.response_headers, (model::HeaderList{{"Upgrade", "websocket"}, {"A", "b"}}));
}

// Serves one connection: writes `parts` one after another (each a separate
// write), then closes, or keeps the connection open when `hold` is set.
net::awaitable<void> scripted_server(tcp::acceptor& acceptor, std::vector<std::string> parts,
                                     bool hold) {
  auto [ec, socket] = co_await acceptor.async_accept(base::use_result);
  if (ec) co_return;
  for (const std::string& part : parts) {
    if (!co_await testing::ws::write(socket, part)) co_return;
  }
  if (hold) {
    char c;
    (void)co_await socket.async_read_some(net::buffer(&c, 1), base::use_result);
  }
}

// What a read answer gives the client, and the byte count the flow keeps.
struct Seen {
  std::string bytes;  // the answer as written (cut short when the close cut it)
  std::string early;
  std::string interim;
  bool closed = false;
  std::uint64_t size = 0;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << ::testing::PrintToString(seen.bytes) << " early " << ::testing::PrintToString(seen.early)
       << " interim " << ::testing::PrintToString(seen.interim) << " closed " << seen.closed
       << " size " << seen.size;
}

Seen seen(const UpgradeAnswer& answer) {
  return Seen{answer.cut ? http::cut_chunked_bytes(answer.response).value()
                         : http::to_bytes(answer.response).value(),
              answer.early, answer.interim, answer.closed, answer.size};
}

TEST(WebSocketUpgrade, ReadAnswerFromServer) {
  const std::string h101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  const std::string big(16777217, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    bool hold;
    std::optional<Seen> want;
    std::string error;
  };
  const Case cases[] = {
      {"101 and a frame in one read",
       {h101 + "\x81\x02hi"},
       true,
       Seen{h101, "\x81\x02hi", "", false, h101.size()},
       ""},
      {"101 in pieces",
       {"HTTP/1.1 101 Swi", "tching Protocols\r\nUpgrade: websocket\r", "\n\r\n"},
       true,
       Seen{h101, "", "", false, h101.size()},
       ""},
      {"200 with five body bytes",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
       true,
       Seen{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "", "", false, 43},
       ""},
      {"answer ended by close",
       {"HTTP/1.1 403 Forbidden\r\n\r\nno"},
       false,
       Seen{"HTTP/1.1 403 Forbidden\r\n\r\nno", "", "", true, 28},
       ""},
      {"chunked answer with a trailer, connection kept",
       {"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n",
        "0\r\nX: y\r\n\r\n"},
       true,
       Seen{"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: "
            "chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n",
            "", "", false, 72},
       ""},
      {"chunked answer cut short by the close",
       {"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n5\r\nab"},
       false,
       Seen{"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nnoab\r\n", "", "",
            true, 66},
       ""},
      {"stray bytes after a bodiless answer are not part of it",
       {"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
       true,
       Seen{"HTTP/1.1 204 No Content\r\n\r\n", "", "", false, 27},
       ""},
      {"interim answers come first",
       {"HTTP/1.1 100 Continue\r\n\r\n", h101},
       true,
       Seen{h101, "", "HTTP/1.1 100 Continue\r\n\r\n", false, h101.size()},
       ""},
      {"a length beside chunked",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"},
       true,
       std::nullopt,
       "invalid response: bad Transfer-Encoding"},
      {"head cut off by the close",
       {"HTTP/1.1 101 Switching"},
       false,
       std::nullopt,
       "invalid response: partial message"},
      {"closed before any byte",
       {},
       false,
       std::nullopt,
       "WebSocket server closed during handshake"},
      {"silent server", {"HTTP/1.1 101"}, true, std::nullopt, "WebSocket handshake timeout"},
      {"endless head", {big}, true, std::nullopt, "invalid response: head exceeds 256 KiB"},
      {"endless body",
       {"HTTP/1.1 200 OK\r\n\r\n", big},
       true,
       std::nullopt,
       "WebSocket handshake response exceeds 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::io_context io;
    tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
    net::co_spawn(io, scripted_server(acceptor, c.parts, c.hold), net::detached);
    std::optional<Result<UpgradeAnswer, ReadError>> got;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          tcp::socket socket(io);
          auto [ec] = co_await socket.async_connect(acceptor.local_endpoint(), base::use_result);
          EXPECT_FALSE(ec);
          auto upstream = make_tcp_io(std::move(socket));
          got = co_await read_upgrade_response(*upstream, std::chrono::milliseconds(300));
        },
        net::detached);
    io.run_for(std::chrono::seconds(60));
    ASSERT_TRUE(got.has_value());
    if (c.want) {
      ASSERT_TRUE(got->ok()) << got->error().text;
      EXPECT_EQ(seen(got->value()), *c.want);
    } else {
      ASSERT_FALSE(got->ok());
      EXPECT_EQ(got->error().text, c.error);
    }
  }
}

}  // namespace
}  // namespace brelvo::proxy
