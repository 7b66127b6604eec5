#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_app/proc_net.h"

namespace brelvo::client_app::proc_net {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// A loopback connection made by this process: a listener on
// `listen_address`, a client of `client_family` connecting to
// `connect_address`; `peer` is the client as the listener sees it.
struct Connection {
  boost::asio::io_context io;
  tcp::acceptor acceptor;
  tcp::socket client{io};
  tcp::socket server{io};
  tcp::endpoint peer;
  std::uint16_t listen_port = 0;

  Connection(const char* listen_address, const char* connect_address, tcp client_family)
      : acceptor(io, tcp::endpoint(ip::make_address(listen_address), 0)) {
    listen_port = acceptor.local_endpoint().port();
    client.open(client_family);
    client.connect(tcp::endpoint(ip::make_address(connect_address), listen_port));
    acceptor.accept(server);
    peer = server.remote_endpoint();
  }
};

void expect_same(const SocketRow& a, const SocketRow& b) {
  EXPECT_EQ(a.local, b.local);
  EXPECT_EQ(a.local_port, b.local_port);
  EXPECT_EQ(a.remote, b.remote);
  EXPECT_EQ(a.remote_port, b.remote_port);
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.uid, b.uid);
  EXPECT_EQ(a.inode, b.inode);
}

std::uint64_t inode_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(SockDiag, FindsTheSameSocketAsTheTables) {
  struct Case {
    const char* name;
    const char* listen;
    const char* connect;
    tcp client_family;
  };
  const Case cases[] = {
      {"IPv4", "127.0.0.1", "127.0.0.1", tcp::v4()},
      {"IPv6", "::1", "::1", tcp::v6()},
      // An IPv6 client socket with IPv4-mapped addresses: listed with the
      // IPv6 sockets although the listener sees an IPv4 peer.
      {"IPv6 socket to IPv4", "127.0.0.1", "::ffff:127.0.0.1", tcp::v6()},
      // The client connects to another address than its own: the exact
      // guess misses and the dump decides.
      {"other listener address", "127.0.0.2", "127.0.0.2", tcp::v4()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Connection> connection;
    try {
      connection = std::make_unique<Connection>(c.listen, c.connect, c.client_family);
    } catch (const boost::system::system_error& e) {
      std::cerr << "skipped " << c.name << ": " << e.what() << "\n";
      continue;
    }
    const tcp::endpoint peer = connection->peer;
    const std::uint16_t listen_port = connection->listen_port;
    const ip::address listener_side = connection->client.remote_endpoint().address();

    auto from_tables =
        find_client_socket(read_socket_tables(), peer.address(), peer.port(), listen_port);
    ASSERT_TRUE(from_tables.has_value());
    EXPECT_EQ(from_tables->inode, inode_of(connection->client.native_handle()));

    auto from_diag = diag_find_client_socket(peer.address(), peer.port(), listen_port);
    ASSERT_TRUE(from_diag.ok()) << from_diag.error();
    ASSERT_TRUE(from_diag->has_value());
    expect_same(**from_diag, *from_tables);
    auto looked_up = lookup_client_socket(peer.address(), peer.port(), listen_port);
    ASSERT_TRUE(looked_up.has_value());
    EXPECT_EQ(looked_up->inode, from_tables->inode);

    // The exact request: found with the right listener address, not with
    // a wrong one.
    auto exact = diag_find_exact(peer.address(), peer.port(), listener_side, listen_port);
    ASSERT_TRUE(exact.ok()) << exact.error();
    ASSERT_TRUE(exact->has_value());
    EXPECT_EQ((*exact)->inode, from_tables->inode);
    const ip::address wrong = peer.address().is_v6() && !peer.address().to_v6().is_v4_mapped()
                                  ? ip::make_address("::2")
                                  : ip::make_address("127.0.0.3");
    auto miss = diag_find_exact(peer.address(), peer.port(), wrong, listen_port);
    ASSERT_TRUE(miss.ok()) << miss.error();
    EXPECT_FALSE(miss->has_value());
    if (std::string(c.name) == "other listener address") {
      // The guess (the peer's own address) really misses here.
      auto guess = diag_find_exact(peer.address(), peer.port(), peer.address(), listen_port);
      ASSERT_TRUE(guess.ok()) << guess.error();
      EXPECT_FALSE(guess->has_value());
    }

    // Asked by the connection's exact addresses, as the listener knows them.
    const ip::address listener_own = connection->server.local_endpoint().address();
    auto known = diag_find_connection(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(known.ok()) << known.error();
    ASSERT_TRUE(known->has_value());
    expect_same(**known, *from_tables);
    auto known_lookup =
        lookup_client_socket(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(known_lookup.has_value());
    EXPECT_EQ(known_lookup->inode, from_tables->inode);

    // The dump lists the socket under its own family only.
    const int family =
        connection->client.local_endpoint().protocol() == tcp::v4() ? AF_INET : AF_INET6;
    for (int f : {AF_INET, AF_INET6}) {
      auto dumped = diag_find_in_dump(f, peer.address(), peer.port(), listen_port);
      ASSERT_TRUE(dumped.ok()) << dumped.error();
      EXPECT_EQ(dumped->has_value(), f == family) << f;
    }

    // Another listener port, or the listener's own end, is not the client's.
    for (std::uint16_t port : {static_cast<std::uint16_t>(listen_port ^ 1), peer.port()}) {
      auto none = diag_find_client_socket(peer.address(), peer.port(), port);
      ASSERT_TRUE(none.ok()) << none.error();
      EXPECT_FALSE(none->has_value());
      EXPECT_FALSE(find_client_socket(read_socket_tables(), peer.address(), peer.port(), port));
    }

    // Once closed, the client's end is no longer established.
    connection->client.close();
    auto closed = diag_find_client_socket(peer.address(), peer.port(), listen_port);
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_FALSE(closed->has_value());
    auto closed_known =
        diag_find_connection(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(closed_known.ok()) << closed_known.error();
    EXPECT_FALSE(closed_known->has_value());
  }
}

TEST(SockDiag, OwnerIsNeverAStaleRecentProcess) {
  Connection ours("127.0.0.1", "127.0.0.1", tcp::v4());
  Connection theirs("127.0.0.1", "127.0.0.1", tcp::v4());
  const std::uint64_t our_inode = inode_of(ours.client.native_handle());
  const std::uint64_t their_inode = inode_of(theirs.client.native_handle());
  const uid_t uid = ::geteuid();

  // A child holds `theirs`'s client end alone until the pipe is closed.
  // It says when it has let go of `ours`, so that nothing is asked before.
  int release[2];
  int ready[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 'r';
    ::close(release[1]);
    ::close(ready[0]);
    ::close(ours.client.native_handle());
    while (::write(ready[1], &byte, 1) < 0) {
    }
    while (::read(release[0], &byte, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) < 0) {
  }
  ::close(ready[0]);
  theirs.client.close();

  EXPECT_EQ(find_socket_owner(their_inode, uid), child);
  // The child is now the most recent owner; it does not hold this socket.
  EXPECT_EQ(find_socket_owner(our_inode, uid), ::getpid());
  EXPECT_EQ(find_socket_owner(their_inode, uid), child);
  EXPECT_EQ(find_socket_owner(their_inode, uid + 1), std::nullopt);  // only the uid's processes

  // Several sockets asked for together get the same answers as one by one,
  // in the order asked; a socket said to be gone is not searched for.
  const std::vector<std::optional<pid_t>> expected{::getpid(), child, std::nullopt, std::nullopt,
                                                   std::nullopt};
  EXPECT_EQ(find_socket_owners({{our_inode, uid, {}},
                                {their_inode, uid, {}},
                                {their_inode, uid + 1, {}},
                                {our_inode + their_inode + 1, uid, {}},
                                {our_inode + their_inode + 2, uid, [] { return false; }}}),
            expected);

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(find_socket_owner(their_inode, uid), std::nullopt);
  EXPECT_EQ(find_socket_owner(our_inode, uid), ::getpid());
}

TEST(SockDiag, OwnerIsFoundWhateverTheDescriptorsOnceFoundHoldNow) {
  const uid_t uid = ::geteuid();
  Connection first("127.0.0.1", "127.0.0.1", tcp::v4());
  const int number = first.client.native_handle();
  ASSERT_EQ(find_socket_owner(inode_of(number), uid), ::getpid());

  // The descriptor found above now holds another socket, then a pipe, then
  // nothing: each time the socket asked for is still found, or rightly not.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::dup3(other, number, O_CLOEXEC), number);
  ::close(other);
  EXPECT_EQ(find_socket_owner(inode_of(number), uid), ::getpid());
  EXPECT_EQ(find_socket_owner(inode_of(first.server.native_handle()), uid), ::getpid());

  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(::dup3(pipe_ends[0], number, O_CLOEXEC), number);
  Connection second("127.0.0.1", "127.0.0.1", tcp::v4());
  EXPECT_EQ(find_socket_owner(inode_of(second.client.native_handle()), uid), ::getpid());

  const std::uint64_t gone = inode_of(second.client.native_handle());
  second.client.close();
  ::close(number);
  EXPECT_EQ(find_socket_owner(gone, uid), std::nullopt);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  (void)first.client.release();  // its descriptor was replaced and closed above
}

}  // namespace
}  // namespace brelvo::client_app::proc_net
