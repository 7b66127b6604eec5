// A WebSocket upgrade through the engine: the upgrade request's form, the
// recorded flow and the captured messages.
#include <future>
#include <string>

#include "end_to_end/engine_support.h"
#include "support/wait.h"

namespace brelvo::engine_test {
namespace {

class EngineUpgrade : public EngineFixture {};

TEST_F(EngineUpgrade, UpgradeIsRelayedAndItsMessagesCaptured) {
  const std::string handshake =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  const std::string server_frame = "\x81\x05hello";
  const std::string client_frame = std::string("\x81\x82\x01\x02\x03\x04", 6) + "\x69\x6b";  // "hi"
  std::string upstream_got;
  Upstream upstream([&](UpstreamConnection& c) {
    c.read_request();
    c.write(handshake + server_frame);
    upstream_got = c.read_some_bytes();
  });
  const std::string port = std::to_string(upstream.port());

  RawClient client(proxy_port());
  client.send("GET http://127.0.0.1:" + port +
              "/ws HTTP/1.1\r\nHost: stale\r\nUpgrade: websocket\r\n"
              "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\nProxy-Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.read_exactly(handshake.size() + server_frame.size()), handshake + server_frame);
  client.send(client_frame);
  EXPECT_EQ(client.read_until_close(), "");
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});

  EXPECT_EQ(upstream.request(),
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(upstream_got, client_frame);

  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].scheme, "ws");
  EXPECT_TRUE(stored[0].websocket);
  EXPECT_EQ(stored[0].status, 101);
  auto messages = store().websocket_messages(stored[0].id);
  ASSERT_TRUE(messages.ok());
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].direction, "server_to_client");
  EXPECT_EQ((*messages)[0].payload, "hello");
  EXPECT_EQ((*messages)[1].direction, "client_to_server");
  EXPECT_EQ((*messages)[1].payload, "hi");
}

TEST_F(EngineUpgrade, FramesSentWithTheRequestReachTheServerAndACloseEndsTheClient) {
  const std::string handshake =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  const std::string client_frame = std::string("\x81\x82\x01\x02\x03\x04", 6) + "\x69\x6b";  // "hi"
  struct Case {
    const char* name;
    std::string answer;  // the server then closes
    bool upgraded;
  };
  const Case cases[] = {
      {"switched, then closed by the server", handshake, true},
      {"refused with an answer delimited by the close",
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\nno", false},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the server read, handed over from its thread.
    std::promise<std::string> upstream_got;
    Upstream upstream([&](UpstreamConnection& connection) {
      connection.read_request();
      connection.write(c.answer);
      if (c.upgraded) upstream_got.set_value(connection.read_some_bytes());
    });
    RawClient client(proxy_port());
    // The first frame rides in the same write as the upgrade request.
    client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                "/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                client_frame);
    // The client hears the server's close without writing anything more.
    const std::string got = client.read_until_close();
    EXPECT_EQ(got, c.upgraded ? c.answer : closing(c.answer));
    wait_connections(++index);
    if (!c.upgraded) continue;
    auto server_read = upstream_got.get_future();
    EXPECT_EQ(brelvo::testing::get_within(server_read, "the server's read"), client_frame);
    const auto stored = flows();
    auto messages = store().websocket_messages(stored.back().id);
    ASSERT_TRUE(messages.ok());
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].direction, "client_to_server");
    EXPECT_EQ((*messages)[0].payload, "hi");
  }
}

}  // namespace
}  // namespace brelvo::engine_test
