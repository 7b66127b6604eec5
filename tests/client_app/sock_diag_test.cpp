#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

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

    // Ended by the listener's side first, as the proxy ends a plain
    // connection: the client's end, still held, is listed with its socket
    // but no longer established.
    connection->server.shutdown(tcp::socket::shutdown_send);
    char byte = 0;
    boost::system::error_code end;
    connection->client.read_some(boost::asio::buffer(&byte, 1), end);
    ASSERT_EQ(end, boost::asio::error::eof);
    auto half = diag_find_connection_end(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(half.ok()) << half.error();
    ASSERT_TRUE(half->has_value());
    EXPECT_EQ((*half)->inode, from_tables->inode);
    auto half_known = diag_find_connection(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(half_known.ok()) << half_known.error();
    EXPECT_FALSE(half_known->has_value());

    // Once closed, the client's end is no longer established, nor listed.
    connection->client.close();
    auto closed = diag_find_client_socket(peer.address(), peer.port(), listen_port);
    ASSERT_TRUE(closed.ok()) << closed.error();
    EXPECT_FALSE(closed->has_value());
    auto closed_known =
        diag_find_connection(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(closed_known.ok()) << closed_known.error();
    EXPECT_FALSE(closed_known->has_value());
    auto closed_end =
        diag_find_connection_end(peer.address(), peer.port(), listener_own, listen_port);
    ASSERT_TRUE(closed_end.ok()) << closed_end.error();
    EXPECT_FALSE(closed_end->has_value());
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

TEST(SockDiag, ReadingStopsOnceTheConnectionHasEnded) {
  // Children started after any earlier lookup, each holding many
  // descriptors: the newest processes, read first (only a process started
  // since, as another test's, can come before them). The socket asked for is
  // held by none of them, and its connection "ends" once 150 links have
  // been read; from then on reading on would be for nothing.
  constexpr int kChildren = 8;
  constexpr int kDescriptorsEach = 1000;
  int release[2];
  int ready[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 2048));
      ::setrlimit(RLIMIT_NOFILE, &limit);
      for (int i = 0; i < kDescriptorsEach; ++i) ::open("/dev/null", O_RDONLY);
      char byte = 'r';
      while (::write(ready[1], &byte, 1) < 0) {
      }
      while (::read(release[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(release[0]);
  ::close(ready[1]);
  for (int c = 0; c < kChildren; ++c) {
    char byte;
    while (::read(ready[0], &byte, 1) < 0) {
    }
  }
  ::close(ready[0]);

  const std::uint64_t inode = std::uint64_t{1} << 40;  // no socket's
  const std::uint64_t start = links_read();
  const auto open_until = [start] { return links_read() - start < 150; };
  EXPECT_EQ(find_socket_owner(inode, ::geteuid(), open_until), std::nullopt);
  // Reading every process would have read all the children's links and more.
  EXPECT_LT(links_read() - start, std::uint64_t{kChildren * kDescriptorsEach / 2});

  ::close(release[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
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

// A client process that opens and closes connections on request, reusing
// descriptor numbers as the kernel hands them out (the lowest free one), and
// moves sockets to other numbers. Commands and answers go over pipes.
class ReusingClient {
 public:
  struct Socket {
    int number = -1;
    std::uint64_t inode = 0;
  };

  explicit ReusingClient(std::uint16_t port) {
    int commands[2];
    int answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      serve(commands[0], answers[1], port);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }
  ~ReusingClient() {
    if (pid_ > 0) finish();
  }
  pid_t pid() const { return pid_; }

  Socket open() { return ask({'o', 0, 0}); }
  void close(const Socket& socket) { ask({'c', socket.number, 0}); }
  // Moves the socket to descriptor `to`, freeing its number.
  Socket move(const Socket& socket, int to) { return ask({'m', socket.number, to}); }
  // Ends the process and waits for it.
  void finish() {
    ::close(commands_);
    ::close(answers_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  struct Command {
    char op;
    int a;
    int b;
  };

  [[noreturn]] static void serve(int commands, int answers, std::uint16_t port) {
    Command command;
    while (::read(commands, &command, sizeof command) == sizeof command) {
      Socket answer;
      if (command.op == 'o') {
        answer.number = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(answer.number, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
          answer.number = -1;
      } else if (command.op == 'c') {
        ::close(command.a);
      } else if (command.op == 'm') {
        answer.number = ::dup2(command.a, command.b);
        ::close(command.a);
      }
      answer.inode = answer.number >= 0 ? inode_of(answer.number) : 0;
      if (::write(answers, &answer, sizeof answer) != sizeof answer) break;
    }
    ::_exit(0);
  }

  Socket ask(Command command) {
    Socket answer;
    if (::write(commands_, &command, sizeof command) != sizeof command) return answer;
    if (::read(answers_, &answer, sizeof answer) != sizeof answer) return Socket{};
    return answer;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

TEST(SockDiag, OwnerFollowsAClientThatReusesAndMovesDescriptors) {
  boost::asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(ip::make_address("127.0.0.1"), 0));
  ReusingClient client(listener.local_endpoint().port());
  ASSERT_GT(client.pid(), 0);
  const uid_t uid = ::geteuid();

  const auto a = client.open();
  const auto b = client.open();
  ASSERT_GE(a.number, 0);
  ASSERT_GE(b.number, 0);
  EXPECT_EQ(find_socket_owner(a.inode, uid), client.pid());
  EXPECT_EQ(find_socket_owner(b.inode, uid), client.pid());

  // A new socket in the number of a closed one; the closed one has no owner.
  client.close(a);
  const auto c = client.open();
  ASSERT_EQ(c.number, a.number);
  EXPECT_EQ(find_socket_owner(c.inode, uid), client.pid());
  EXPECT_EQ(find_socket_owner(a.inode, uid), std::nullopt);

  // A socket moved away from the number it was found at, and a new one in
  // that number: both are found, together and one by one.
  const auto moved = client.move(b, b.number + 40);
  ASSERT_EQ(moved.inode, b.inode);
  const auto d = client.open();
  ASSERT_EQ(d.number, b.number);
  const std::vector<std::optional<pid_t>> both{client.pid(), client.pid()};
  EXPECT_EQ(find_socket_owners({{d.inode, uid, {}}, {b.inode, uid, {}}}), both);
  EXPECT_EQ(find_socket_owner(b.inode, uid), client.pid());
  EXPECT_EQ(find_socket_owner(d.inode, uid), client.pid());

  // A closed socket whose number holds another one, said to be gone, is not
  // searched for; the new one in that number is answered.
  client.close(c);
  const auto e = client.open();
  ASSERT_EQ(e.number, c.number);
  EXPECT_EQ(find_socket_owner(c.inode, uid, [] { return false; }), std::nullopt);
  EXPECT_EQ(find_socket_owner(e.inode, uid, [] { return true; }), client.pid());

  // Once the process has ended, none of its sockets has an owner.
  client.finish();
  for (std::uint64_t inode : {b.inode, d.inode, e.inode})
    EXPECT_EQ(find_socket_owner(inode, uid), std::nullopt) << inode;
}

}  // namespace
}  // namespace brelvo::client_app::proc_net
