// Steering connections among listeners that share a port: the decision from
// the first listener's load, and the kernel following the filter.
#include "proxy/listener/listener_steering.h"

#include "proxy/listener/connection_spread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace brelvo::proxy {
namespace {

TEST(ListenerSteering, DecidesFromTheFirstThreadsLoad) {
  struct Case {
    bool concentrated;
    double busy;
    std::size_t listeners;
    std::size_t queued;
    bool expected;
  };
  const Case cases[] = {
      {true, 0.0, 4, 0, true},    // idle: stay
      {true, 0.9, 4, 0, true},    // at the limit: stay
      {true, 0.91, 4, 0, false},  // busy: spread
      {true, 0.6, 4, 8, true},    // a few waiting: stay
      {true, 0.6, 4, 9, false},   // falling behind while not looking busy: spread
      {false, 0.2, 4, 0, false},  // a quarter of the load at 20%: 80% alone, stay spread
      {false, 0.17, 4, 0, true},  // 68% alone: concentrate
      {false, 0.0, 2, 0, true},   // idle after a burst: concentrate
      {false, 0.0, 2, 9, false},  // but not while its queue is full
      {true, 0.0, 1, 0, false},   // one listener: nothing to steer
      {false, 0.0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.concentrated << " " << c.busy << " " << c.listeners << " " << c.queued);
    EXPECT_EQ(concentrate_connections(c.concentrated, c.busy, c.listeners, c.queued), c.expected);
  }
}

TEST(ListenerSteering, StopsConcentratingOnceTheFirstThreadHoldsMany) {
  struct Case {
    bool concentrated;
    std::size_t first_open;
    std::size_t total_open;
    bool expected;
  };
  const Case cases[] = {
      {true, 0, 0, true},
      {true, kKeptAlone, kKeptAlone, true},           // a few long-lived ones: stay
      {true, kKeptAlone + 1, kKeptAlone + 1, false},  // one more: spread, though idle
      {true, kKeptAlone + 1, 40, false},
      {false, 2, 30, false},             // the others still hold many: stay spread
      {false, 0, kKeptAlone, false},     // all of them would be one too many
      {false, 0, kKeptAlone - 1, true},  // few left: concentrate again
      {false, kKeptAlone - 1, kKeptAlone - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.concentrated << " " << c.first_open << " " << c.total_open);
    EXPECT_EQ(concentrate_connections(c.concentrated, 0.0, 4, 0, c.first_open, c.total_open),
              c.expected);
  }
}

// Listeners sharing one loopback port, in the order they began listening.
struct SharedPort {
  std::vector<int> listeners;
  std::uint16_t port = 0;

  explicit SharedPort(int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      EXPECT_EQ(::listen(fd, 128), 0);
      socklen_t size = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
      port = ntohs(address.sin_port);
      listeners.push_back(fd);
    }
  }
  ~SharedPort() {
    for (int fd : listeners) ::close(fd);
  }

  // Opens `count` connections (the kernel completes them in the listen
  // queues) and returns how many each listener holds, accepting them all.
  std::vector<int> connect_and_count(int count) {
    const std::vector<int> clients = connect(count);
    std::vector<int> counts;
    int total = 0;
    for (int listener : listeners) {
      int n = 0;
      for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n)
        ::close(fd);
      counts.push_back(n);
      total += n;
    }
    EXPECT_EQ(total, count);
    for (int fd : clients) ::close(fd);
    return counts;
  }

  // Opens `count` connections that stay in the listen queues; closed by
  // the caller.
  std::vector<int> connect(int count) const {
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      clients.push_back(fd);
    }
    return clients;
  }
};

TEST(ListenerSteering, CountsTheConnectionsWaitingInAQueue) {
  SharedPort shared(1);
  const int listener = shared.listeners.front();
  EXPECT_EQ(queued_connections(listener), 0u);
  const std::vector<int> clients = shared.connect(5);
  EXPECT_EQ(queued_connections(listener), 5u);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  EXPECT_EQ(queued_connections(listener), 4u);
  for (int fd : clients) ::close(fd);
}

TEST(ListenerSteering, TheKernelFollowsTheFilter) {
  SharedPort shared(3);
  ListenerSteering steering(shared.listeners.front(), shared.listeners.size());
  ASSERT_TRUE(steering.usable());
  ASSERT_TRUE(steering.concentrated());
  EXPECT_EQ(shared.connect_and_count(30), (std::vector<int>{30, 0, 0}));

  // Spread: the kernel's hash over 60 connections reaches the others too.
  ASSERT_TRUE(steering.concentrate(false));
  const auto spread = shared.connect_and_count(60);
  EXPECT_LT(spread[0], 60);

  ASSERT_TRUE(steering.concentrate(true));
  EXPECT_EQ(shared.connect_and_count(20), (std::vector<int>{20, 0, 0}));
}

}  // namespace
}  // namespace brelvo::proxy
