// The bounds a slow or greedy peer meets: a request body that trickles in, a
// client that stops reading its answer, and an error answer that must reach
// a client that is still sending. The limits are shortened for the process
// so that the tests wait fractions of a second, not the real 30 s.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end/engine_support.h"
#include "http/message_parser.h"
#include "proxy/upstream/peer_limits.h"

namespace brelvo::engine_test {
namespace {

using namespace std::chrono_literals;

class EngineBounds : public EngineFixture {
 protected:
  void SetUp() override {
    proxy::PeerLimits limits;
    limits.body_allowance = 300ms;
    limits.body_min_rate = 1024;
    limits.client_write_timeout = 300ms;
    proxy::set_peer_limits_for_testing(limits);
    EngineFixture::SetUp();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    proxy::set_peer_limits_for_testing(proxy::PeerLimits{});
  }
};

// Whether the peer has closed `fd` (end of stream or reset) within `limit`,
// reading and dropping whatever comes before.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

TEST_F(EngineBounds, TrickledRequestBodyTimesOutAndIsRecorded) {
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  RawClient client(proxy_port());
  client.send("POST http://127.0.0.1:" + std::to_string(upstream.port()) +
              "/upload HTTP/1.1\r\nContent-Length: 100\r\n\r\nab");
  // One byte at a time, each well inside the idle limit of a read (30 s),
  // the whole far below the body's minimum rate: the body's deadline ends
  // it, the connection is closed and nothing goes upstream.
  std::promise<void> stop;
  auto stopped = stop.get_future();
  std::thread trickle([&client, &stopped] {
    while (stopped.wait_for(50ms) == std::future_status::timeout) client.send("x");
  });
  const std::string result = wait_connections(1).back();
  stop.set_value();
  trickle.join();
  EXPECT_EQ(result, "client-read-timeout: HTTP read timeout");
  EXPECT_TRUE(closed_within(client.fd(), 5s));
  EXPECT_EQ(upstream.connections(), 0u);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].error, result);
  EXPECT_EQ(stored[0].method, "POST");
  EXPECT_EQ(stored[0].path, "/upload");
  EXPECT_EQ(stored[0].status, std::nullopt);
  EXPECT_EQ(stored[0].request_body.substr(0, 2), "ab");
}

TEST_F(EngineBounds, SteadyBodyAboveTheMinimumRateGoesThrough) {
  // 4 KiB a second for a second and a half: longer than the allowance, but
  // at four times the minimum rate.
  Upstream upstream([](UpstreamConnection& c) {
    c.read_request();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  RawClient client(proxy_port());
  const std::size_t size = 6 * 1024;
  client.send("POST http://127.0.0.1:" + std::to_string(upstream.port()) +
              "/steady HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  for (std::size_t sent = 0; sent < size; sent += 256) {
    client.send(std::string(256, 's'));
    std::this_thread::sleep_for(62ms);
  }
  EXPECT_EQ(split_response(client.read_until_close()).second, "ok");
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  EXPECT_EQ(flows().at(0).request_body, std::string(size, 's'));
}

TEST_F(EngineBounds, ClientThatNeverReadsIsLetGoAndRecorded) {
  // A large answer to a client with a small receive buffer that reads
  // nothing: the proxy's write makes no progress, its limit ends the
  // exchange and the flow says the client's side failed.
  const std::string body(16 * 1024 * 1024, 'b');
  Upstream upstream([&body](UpstreamConnection& c) {
    c.read_request();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    c.write(body);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxy_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/big HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const std::string result = wait_connections(1).back();
  EXPECT_EQ(result, "client-write-failed: HTTP write timeout");
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].error, result);
  EXPECT_EQ(stored[0].path, "/big");
  ::close(fd);
}

TEST_F(EngineBounds, ErrorAnswerReachesAClientThatIsStillSending) {
  // A head past its size limit, and more bytes behind it that the proxy
  // never parses: the 431 must arrive whole each time, not be destroyed by
  // a reset for the input left unread at the close.
  const std::string head =
      "GET http://127.0.0.1:1/ HTTP/1.1\r\nX: " + std::string(http::kMaxHeadBytes + 1024, 'x') +
      "\r\n\r\n";
  const std::string more(256 * 1024, 'm');
  const std::string expected_body = "head exceeds 256 KiB";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    RawClient client(proxy_port());
    std::thread sender([&] {
      client.send(head);
      client.send(more);
    });
    bool reset = false;
    const std::string answer = client.read_until_close(&reset);
    sender.join();
    EXPECT_FALSE(reset);
    const auto [got_head, got_body] = split_response(answer);
    EXPECT_TRUE(got_head.starts_with("HTTP/1.1 431 ")) << got_head;
    EXPECT_EQ(got_body, expected_body);
    client.shutdown_write();
    EXPECT_EQ(wait_connections(static_cast<std::size_t>(round) + 1).back(),
              "client-request-invalid: " + expected_body);
  }
}

}  // namespace
}  // namespace brelvo::engine_test
