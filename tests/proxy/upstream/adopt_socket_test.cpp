// Sockets handed to asio with what it is told of their descriptors: waits
// that never block the thread, and a close that leaves no registration
// behind, against a real loopback peer.
#include "proxy/upstream/adopt_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using net::ip::tcp;

// A loopback listener and a connection to it, made the way the proxy makes
// its own: socket() and accept4() non-blocking and close-on-exec.
struct Pair {
  int client = -1;
  int server = -1;
};

Pair connected_pair(tcp::acceptor& listener) {
  Pair out;
  out.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  const tcp::endpoint at(net::ip::address_v4::loopback(), listener.local_endpoint().port());
  const int rc = ::connect(out.client, at.data(), static_cast<socklen_t>(at.size()));
  EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
  out.server = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return out;
}

TEST(AdoptSocket, CarriesBytesBothWaysAndCanBeReadopted) {
  net::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  // Each round reuses the descriptor numbers the last one closed: a close
  // that left the reactor's registration or state behind would show here
  // as a refused adoption or a lost wake-up.
  int first_client_fd = -1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const Pair fds = connected_pair(listener);
    ASSERT_GE(fds.client, 0);
    ASSERT_GE(fds.server, 0);
    if (round == 0) first_client_fd = fds.client;
    EXPECT_EQ(fds.client, first_client_fd);
    tcp::socket client(io);
    tcp::socket server(io);
    ASSERT_FALSE(adopt_socket(client, tcp::v4(), fds.client));
    ASSERT_FALSE(adopt_socket(server, tcp::v4(), fds.server));
    // Adopting never changes the descriptor's own flags.
    EXPECT_TRUE(::fcntl(fds.client, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fds.client, F_GETFD) & FD_CLOEXEC);

    // The read is started before anything is sent: it must wait on the
    // reactor, not block the only thread that would send.
    std::array<char, 16> got{};
    std::size_t got_n = 0;
    boost::system::error_code read_ec;
    server.async_read_some(net::buffer(got), [&](boost::system::error_code ec, std::size_t n) {
      read_ec = ec;
      got_n = n;
    });
    const std::string hello = "hello " + std::to_string(round);
    net::async_write(client, net::buffer(hello), [](boost::system::error_code, std::size_t) {});
    io.restart();
    io.run_for(std::chrono::seconds(10));
    EXPECT_FALSE(read_ec) << read_ec.message();
    EXPECT_EQ(std::string(got.data(), got_n), hello);

    // The peer's close is seen as the end of the stream.
    client.close();
    boost::system::error_code end;
    server.async_read_some(net::buffer(got),
                           [&](boost::system::error_code ec, std::size_t) { end = ec; });
    io.restart();
    io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(end, net::error::eof);
  }
}

TEST(AdoptSocket, FailureLeavesTheDescriptorToTheCaller) {
  net::io_context io;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  ASSERT_GE(fd, 0);
  tcp::socket socket(io);
  ASSERT_FALSE(adopt_socket(socket, tcp::v4(), fd));
  // A socket that already owns a descriptor refuses a second one.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  ASSERT_GE(other, 0);
  EXPECT_EQ(adopt_socket(socket, tcp::v4(), other), net::error::already_open);
  EXPECT_EQ(::fcntl(other, F_GETFD), FD_CLOEXEC);  // still open, still the caller's
  ::close(other);
}

}  // namespace
}  // namespace brelvo::proxy
