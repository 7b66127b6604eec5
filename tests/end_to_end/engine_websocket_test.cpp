// WebSocket through the engine with an independent WebSocket implementation
// on both ends: the upstream is an echo server and the client a WebSocket
// client of their own library, plain (an absolute-form upgrade request) and
// over TLS (a CONNECT tunnel that the proxy intercepts), with and without
// per-message compression. The peers use the library's blocking calls; a
// watchdog shuts their sockets down at the deadline, so a broken proxy fails
// the test instead of hanging it.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "end_to_end/engine_support.h"
#include "platform/base64.h"
#include "proxy/connection/connection.h"
#include "proxy/exchange/texts.h"
#include "proxy/upstream/peer_limits.h"

namespace brelvo::engine_test {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Shuts the guarded sockets down once the deadline passes, which ends every
// blocking call on them with an error.
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void guard(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
    if (fired_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, kDeadline, [&] { return done_; })) return;
    fired_ = true;
    ADD_FAILURE() << "the WebSocket peers did not finish in time";
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> fds_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

void enable_deflate(auto& ws) {
  websocket::permessage_deflate option;  // context takeover both ways: the default
  option.client_enable = true;
  option.server_enable = true;
  ws.set_option(option);
}

// A WebSocket echo server on 127.0.0.1 for one connection: every message
// comes back as it came (text or binary), and a close ends it.
class EchoServer {
 public:
  EchoServer(Watchdog& watchdog, bool tls, bool deflate) : watchdog_(watchdog), deflate_(deflate) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({net::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    watchdog_.guard(acceptor_.native_handle());
    if (tls) {
      const TestPki& pki = TestPki::get();
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain_file(pki.leaf_cert.string());
      tls_->use_private_key_file(pki.leaf_key.string(), ssl::context::pem);
    }
    thread_ = std::thread([this] { outcome_.set_value(run()); });
  }
  ~EchoServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // when nobody connected
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // The target and Host of the upgrade request, then "" for a session that
  // ended with the close handshake or the failure's text.
  std::vector<std::string> outcome() {
    auto future = outcome_.get_future();
    if (future.wait_for(kDeadline) != std::future_status::ready) return {"no outcome"};
    return future.get();
  }

 private:
  std::vector<std::string> run() {
    tcp::socket socket(io_);
    beast::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return {"accept: " + ec.message()};
    watchdog_.guard(socket.native_handle());
    if (!tls_) {
      websocket::stream<tcp::socket> ws(std::move(socket));
      return echo(ws);
    }
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), *tls_);
    ws.next_layer().handshake(ssl::stream_base::server, ec);
    if (ec) return {"tls handshake: " + ec.message()};
    return echo(ws);
  }

  template <class Next>
  std::vector<std::string> echo(websocket::stream<Next>& ws) {
    if (deflate_) enable_deflate(ws);
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::empty_body> upgrade;
    http::read(ws.next_layer(), buffer, upgrade, ec);
    if (ec) return {"upgrade read: " + ec.message()};
    std::vector<std::string> out = {std::string(upgrade.target()),
                                    std::string(upgrade[http::field::host])};
    ws.accept(upgrade, ec);
    if (ec) return {"accept: " + ec.message()};
    bool close_received = false;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received = true;
    });
    for (;;) {
      buffer.clear();
      ws.read(buffer, ec);
      // After the close frame only the connection's teardown is left, and
      // how the proxy ends it (with or without its own TLS closure alert)
      // depends on which side's end it saw first.
      if (ec == websocket::error::closed || (ec && close_received)) break;
      if (ec) return {"read: " + ec.message()};
      ws.text(ws.got_text());
      ws.write(buffer.data(), ec);
      if (ec) return {"write: " + ec.message()};
    }
    out.push_back("");
    return out;
  }

  Watchdog& watchdog_;
  bool deflate_;
  net::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::optional<ssl::context> tls_;
  std::promise<std::vector<std::string>> outcome_;
  std::thread thread_;
};

// One line per stored message: direction, kind, encoding, whether it was
// compressed, and the payload.
std::vector<std::string> describe(const std::vector<model::WebSocketMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    out.push_back((m.direction == "client_to_server" ? "> " : "< ") + m.kind + " " +
                  m.payload_encoding + (m.compressed ? " deflated " : " ") + m.payload);
  }
  return out;
}

std::vector<std::string> only(const std::vector<std::string>& lines, char direction) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line[0] == direction) out.push_back(line);
  return out;
}

class EngineWebSocket : public EngineFixture {
 protected:
  // Connects a client to the echo server through the proxy: plain with an
  // absolute-form upgrade request, or through an intercepted tunnel. Runs
  // `talk` on the open WebSocket.
  void through_proxy(
      Watchdog& watchdog, bool tls, bool deflate, std::uint16_t upstream_port,
      const std::function<void(websocket::stream<tcp::socket>&)>& plain_talk,
      const std::function<void(websocket::stream<ssl::stream<tcp::socket>>&)>& tls_talk) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect({net::ip::address_v4::loopback(), proxy_port()});
    watchdog.guard(socket.native_handle());
    const std::string authority = "127.0.0.1:" + std::to_string(upstream_port);
    beast::error_code ec;
    if (!tls) {
      websocket::stream<tcp::socket> ws(std::move(socket));
      if (deflate) enable_deflate(ws);
      ws.handshake(authority, "http://" + authority + "/chat", ec);
      ASSERT_FALSE(ec) << ec.message();
      plain_talk(ws);
      return;
    }
    const std::string connect =
        "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    net::write(socket, net::buffer(connect));
    std::string reply(proxy::kConnectReply.size(), '\0');
    net::read(socket, net::buffer(reply), ec);
    ASSERT_EQ(reply, proxy::kConnectReply) << ec.message();

    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(proxy_ca());
    context.set_verify_mode(ssl::verify_peer);
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ws.next_layer().native_handle()), "127.0.0.1");
    ws.next_layer().handshake(ssl::stream_base::client, ec);
    ASSERT_FALSE(ec) << "tls: " << ec.message();
    if (deflate) enable_deflate(ws);
    ws.handshake(authority, "/chat", ec);
    ASSERT_FALSE(ec) << ec.message();
    tls_talk(ws);
  }

  // The `index`-th connection's flow, once that connection has ended,
  // checked as a WebSocket flow; its messages, described.
  std::vector<std::string> stored_messages(std::size_t index, std::string_view scheme) {
    const auto ended = wait_connections(index + 1);
    EXPECT_EQ(ended.size(), index + 1);
    if (ended.size() == index + 1) {
      EXPECT_EQ(ended.back(), "");
    }
    const auto stored = flows();
    EXPECT_EQ(stored.size(), index + 1);
    if (stored.size() != index + 1) return {};
    const model::Flow& flow = stored.back();
    EXPECT_EQ(flow.scheme, scheme);
    EXPECT_EQ(flow.status, 101);
    EXPECT_TRUE(flow.websocket);
    EXPECT_EQ(flow.path, "/chat");
    auto messages = store().websocket_messages(flow.id);
    EXPECT_TRUE(messages.ok());
    if (!messages) return {};
    for (const auto& m : *messages) {
      // Uncompressed, a message's size is its payload's.
      if (!m.compressed && m.kind == "Text") {
        EXPECT_EQ(m.size, m.payload.size()) << m.payload;
      }
    }
    return describe(*messages);
  }
};

struct Message {
  bool binary;
  std::string bytes;
};

// Sends each message and reads its echo, then closes with 1000 and "bye".
template <class Next>
void echo_all(websocket::stream<Next>& ws, const std::vector<Message>& messages) {
  beast::error_code ec;
  for (const Message& m : messages) {
    ws.binary(m.binary);
    ws.write(net::buffer(m.bytes), ec);
    ASSERT_FALSE(ec) << ec.message();
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(ws.got_binary(), m.binary);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), m.bytes);
  }
  ws.close(websocket::close_reason(websocket::close_code::normal, "bye"), ec);
  // The close handshake is done either way. After it this client waits for
  // the TLS closure alert too, which the proxy sends only when the server's
  // side ended first (when the client's side did, the tunnel just closes).
  if (ec != ssl::error::stream_truncated) {
    EXPECT_FALSE(ec) << ec.message();
  }
}

TEST_F(EngineWebSocket, EchoConversationIsRelayedAndCapturedInOrder) {
  // Repeated text, so that with context takeover later messages refer back
  // into the window of earlier ones.
  std::string verse;
  for (int i = 0; i < 12; ++i) verse += "the proxy relays every frame unchanged; ";
  std::string blob;
  for (int i = 0; i < 600; ++i) blob.push_back(static_cast<char>(i * 7 % 256));
  const std::vector<Message> messages = {
      {false, verse + "one"}, {false, verse + "two"}, {true, blob}, {false, verse + "three"}};

  struct Case {
    bool tls;
    bool deflate;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case c = cases[i];
    SCOPED_TRACE(std::string(c.tls ? "wss" : "ws") + (c.deflate ? " deflate" : ""));
    {
      Watchdog watchdog;
      EchoServer server(watchdog, c.tls, c.deflate);
      through_proxy(
          watchdog, c.tls, c.deflate, server.port(), [&](auto& ws) { echo_all(ws, messages); },
          [&](auto& ws) { echo_all(ws, messages); });
      const std::string authority = "127.0.0.1:" + std::to_string(server.port());
      EXPECT_EQ(server.outcome(), (std::vector<std::string>{"/chat", authority, ""}));
    }

    const std::string z = c.deflate ? " deflated " : " ";
    std::vector<std::string> expected;
    for (const Message& m : messages) {
      const std::string line = m.binary ? "Binary base64" + z + platform::base64::encode(m.bytes)
                                        : "Text text" + z + m.bytes;
      expected.push_back("> " + line);
      expected.push_back("< " + line);
    }
    expected.push_back("> Close text 1000 \u00b7 bye");
    expected.push_back("< Close text 1000");  // the server answers with the code alone
    EXPECT_EQ(stored_messages(i, c.tls ? "wss" : "ws"), expected);
  }
}

// A text message in three fragments with a ping after the first, then a
// close with a code and a reason. Uncompressed, the reassembled message's
// size is that of its three frames (checked in stored_messages).
TEST_F(EngineWebSocket, FragmentsPingAndCloseAreCaptured) {
  for (const std::size_t i : {0u, 1u}) {
    const bool deflate = i == 1;
    SCOPED_TRACE(deflate ? "deflate" : "plain");
    std::string pong;
    {
      Watchdog watchdog;
      EchoServer server(watchdog, false, deflate);
      auto talk = [&](auto& ws) {
        ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
          if (kind == websocket::frame_type::pong) pong = std::string(payload);
        });
        beast::error_code ec;
        ws.text(true);
        ws.write_some(false, net::buffer(std::string_view("Hello, ")), ec);
        ASSERT_FALSE(ec) << ec.message();
        ws.ping("are you there?", ec);
        ASSERT_FALSE(ec) << ec.message();
        ws.write_some(false, net::buffer(std::string_view("fragmented ")), ec);
        ws.write_some(true, net::buffer(std::string_view("world")), ec);
        ASSERT_FALSE(ec) << ec.message();
        beast::flat_buffer buffer;
        ws.read(buffer, ec);  // the pong comes first and goes to the callback
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), "Hello, fragmented world");
        ws.close(websocket::close_reason(websocket::close_code::going_away, "see you"), ec);
        EXPECT_FALSE(ec) << ec.message();
      };
      through_proxy(watchdog, false, deflate, server.port(), talk, talk);
      EXPECT_EQ(server.outcome().back(), "");
    }
    EXPECT_EQ(pong, "are you there?");

    const std::string z = deflate ? " deflated " : " ";
    const auto lines = stored_messages(i, "ws");
    // Each direction is in stream order; how the two interleave depends on
    // which read completed first.
    EXPECT_EQ(only(lines, '>'), (std::vector<std::string>{
                                    "> Ping text are you there?",
                                    "> Text text" + z + "Hello, fragmented world",
                                    "> Close text 1001 \u00b7 see you",
                                }));
    EXPECT_EQ(only(lines, '<'), (std::vector<std::string>{
                                    "< Pong text are you there?",
                                    "< Text text" + z + "Hello, fragmented world",
                                    "< Close text 1001",
                                }));
  }
}

}  // namespace
}  // namespace brelvo::engine_test

namespace brelvo::engine_test {
namespace {

// Restores the fixed peer limits when the test ends.
struct LimitsFor {
  explicit LimitsFor(const proxy::PeerLimits& limits) {
    proxy::set_peer_limits_for_testing(limits);
  }
  ~LimitsFor() { proxy::set_peer_limits_for_testing(proxy::PeerLimits{}); }
};

TEST_F(EngineWebSocket, CompressedMessagesPastTheDecodeBudgetAreStoredAsReceived) {
  // Messages that compress to almost nothing: with a budget of 64 KiB of
  // decoded bytes per direction, the first of each direction is shown
  // decoded, the ones after the budget as they came; every one is still
  // relayed unchanged (echo_all checks each echo).
  proxy::PeerLimits limits;
  limits.websocket_inflate_budget = 64 * 1024;
  LimitsFor shortened(limits);
  const std::string big(48 * 1024, 'a');
  const std::vector<Message> messages = {{false, big}, {false, big}, {false, big}};
  {
    Watchdog watchdog;
    EchoServer server(watchdog, false, true);
    through_proxy(
        watchdog, false, true, server.port(), [&](auto& ws) { echo_all(ws, messages); },
        [&](auto& ws) { echo_all(ws, messages); });
  }
  const std::vector<std::string> stored = stored_messages(0, "ws");
  for (const char direction : {'>', '<'}) {
    SCOPED_TRACE(direction);
    const std::vector<std::string> lines = only(stored, direction);
    ASSERT_EQ(lines.size(), 4u);  // three messages and the close
    EXPECT_EQ(lines[0], std::string(1, direction) + " Text text deflated " + big);
    for (const std::size_t i : {1u, 2u}) {
      EXPECT_TRUE(lines[i].starts_with(std::string(1, direction) + " Text base64 deflated "))
          << lines[i].substr(0, 80);
      EXPECT_LT(lines[i].size(), 4096u);  // the compressed bytes, not the decoded ones
    }
  }
}

}  // namespace
}  // namespace brelvo::engine_test
