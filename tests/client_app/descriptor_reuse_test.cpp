// Lookups of a client process that closes its connections and opens new
// ones on the freed descriptor numbers, hands a socket to another program
// and exits, with the proxy telling the lookup which connections ended.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_app/client_app.h"
#include "support/own_program.h"

namespace brelvo::client_app {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

bool read_exact(int fd, void* data, std::size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exact(int fd, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One command to the client process and its answer.
struct ClientCommand {
  char op = 0;  // 'o' open, 'c' close, 'p' pass to a new "sleep", 'k' end that "sleep"
  int slot = 0;
};
struct ClientAnswer {
  int fd = -1;     // the descriptor of the connection opened ('o')
  pid_t pid = -1;  // the process it was passed to ('p')
};

// A forked process that opens loopback connections to `address`:`port` in
// numbered slots (each on the lowest free descriptor, as the kernel hands
// them out), closes them, or passes one to a "sleep" it starts (holding
// that socket alone), closing its own copy, and ends that "sleep" again; it
// answers every command once it is done, and ends when its command pipe
// closes.
class ClientProcess {
 public:
  ClientProcess(const ip::address& address, std::uint16_t port) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(to_child[1]);
      ::close(from_child[0]);
      serve(to_child[0], from_child[1], address, port);
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    commands_ = to_child[1];
    answers_ = from_child[0];
  }
  ~ClientProcess() { end(); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::optional<ClientAnswer> ask(char op, int slot) {
    const ClientCommand command{op, slot};
    ClientAnswer answer;
    if (!write_exact(commands_, &command, sizeof command) ||
        !read_exact(answers_, &answer, sizeof answer))
      return std::nullopt;
    return answer;
  }

  // Ends the process and waits for it.
  void end() {
    if (pid_ <= 0) return;
    ::close(commands_);
    ::close(answers_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static void serve(int commands, int answers, const ip::address& address, std::uint16_t port) {
    std::map<int, int> slots;
    pid_t passed = -1;
    ClientCommand command;
    while (read_exact(commands, &command, sizeof command)) {
      ClientAnswer answer;
      if (command.op == 'o') {
        const bool v6 = address.is_v6();
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (v6) {
          auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
          in6->sin6_family = AF_INET6;
          in6->sin6_port = htons(port);
          const auto bytes = address.to_v6().to_bytes();
          std::memcpy(&in6->sin6_addr, bytes.data(), bytes.size());
          size = sizeof *in6;
        } else {
          auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
          in4->sin_family = AF_INET;
          in4->sin_port = htons(port);
          const auto bytes = address.to_v4().to_bytes();
          std::memcpy(&in4->sin_addr, bytes.data(), bytes.size());
          size = sizeof *in4;
        }
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0) {
          slots[command.slot] = fd;
          answer.fd = fd;
        }
      } else if (command.op == 'c') {
        if (auto it = slots.find(command.slot); it != slots.end()) {
          ::close(it->second);
          slots.erase(it);
        }
      } else if (command.op == 'p') {
        if (auto it = slots.find(command.slot); it != slots.end()) {
          const int fd = it->second;
          // Answered once "sleep" runs: the exec closes `started`.
          int started[2];
          if (::pipe2(started, O_CLOEXEC) != 0) break;
          const pid_t sleeper = ::fork();
          if (sleeper == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(fd, 0);
            ::dup2(started[1], 1);
            ::close_range(2, ~0U, 0);
            ::fcntl(1, F_SETFD, FD_CLOEXEC);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
          }
          ::close(started[1]);
          char byte;
          while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
          }
          ::close(started[0]);
          ::close(fd);
          slots.erase(it);
          answer.pid = sleeper;
          passed = sleeper;
        }
      } else if (command.op == 'k' && passed > 0) {
        ::kill(passed, SIGKILL);
        ::waitpid(passed, nullptr, 0);
        passed = -1;
      }
      if (!write_exact(answers, &answer, sizeof answer)) break;
    }
    for (auto& [slot, fd] : slots) ::close(fd);
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

// The listener's side: accepts each connection and records it under an id.
struct RecordingListener {
  boost::asio::io_context io;
  tcp::acceptor acceptor;
  std::map<std::string, std::unique_ptr<tcp::socket>> accepted;
  std::map<std::string, tcp::endpoint> peers;
  std::uint16_t port = 0;
  int next = 0;

  explicit RecordingListener(const ip::address& address) : acceptor(io, tcp::endpoint(address, 0)) {
    port = acceptor.local_endpoint().port();
  }

  // Accepts the next connection and looks it up as the proxy does; its id.
  std::string accept_and_record() {
    auto socket = std::make_unique<tcp::socket>(io);
    acceptor.accept(*socket);
    const std::string id = "reuse-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    peers[id] = socket->remote_endpoint();
    record(id, socket->remote_endpoint(), port, socket->local_endpoint().address());
    accepted[id] = std::move(socket);
    wait_for_lookups();
    return id;
  }

  // The name filed for `id`, if any.
  std::optional<std::string> name(const std::string& id) {
    const auto apps = list({id});
    if (apps.empty()) return std::nullopt;
    return apps.begin()->second.name;
  }

  // Looks `id` up again, directly.
  std::optional<std::string> look_again(const std::string& id) {
    auto app = lookup(peers.at(id), port, acceptor.local_endpoint().address());
    if (!app) return std::nullopt;
    return app->name;
  }

  // The proxy is done with `id`.
  void end(const std::string& id) {
    ended(id);
    accepted.erase(id);
  }
};

TEST(ClientAppDescriptorReuse, NamesEveryConnectionOfAClientThatReusesItsDescriptors) {
  for (const char* address_text : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address_text);
    const ip::address address = ip::make_address(address_text);
    std::unique_ptr<RecordingListener> listener;
    try {
      listener = std::make_unique<RecordingListener>(address);
    } catch (const boost::system::system_error& e) {
      if (address.is_v6()) GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
      throw;
    }
    const std::string self = brelvo::testing::own_executable_name();
    ClientProcess client(address, listener->port);
    ASSERT_TRUE(client.running());

    // Three connections, then each replaced in turn: the closed one's
    // number goes to the next, announced as ended first or not at all.
    std::map<int, std::string> ids;
    std::map<int, int> fds;
    for (int slot = 0; slot < 3; ++slot) {
      auto opened = client.ask('o', slot);
      ASSERT_TRUE(opened && opened->fd >= 0);
      fds[slot] = opened->fd;
      ids[slot] = listener->accept_and_record();
      EXPECT_EQ(listener->name(ids[slot]), self);
    }
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(round);
      const int slot = round % 3;
      if (round % 2 == 0) listener->end(ids[slot]);  // odd rounds: unannounced
      ASSERT_TRUE(client.ask('c', slot));
      auto opened = client.ask('o', slot);
      ASSERT_TRUE(opened && opened->fd >= 0);
      EXPECT_EQ(opened->fd, fds[slot]);  // the number just freed
      ids[slot] = listener->accept_and_record();
      EXPECT_EQ(listener->name(ids[slot]), self);
    }

    // Announced as ended while the client keeps it: still its own.
    listener->end(ids[0]);
    EXPECT_EQ(listener->look_again(ids[1]), self);
    // The socket whose connection the proxy ended, handed to another
    // program: the number it held goes to a new connection of the client,
    // and each is named by its own holder.
    const std::string passed_id = ids[1];
    ended(passed_id);
    auto passed = client.ask('p', 1);
    ASSERT_TRUE(passed && passed->pid > 0);
    auto reopened = client.ask('o', 1);
    ASSERT_TRUE(reopened && reopened->fd >= 0);
    EXPECT_EQ(reopened->fd, fds[1]);
    const std::string after_pass = listener->accept_and_record();
    EXPECT_EQ(listener->name(after_pass), self);
    EXPECT_EQ(listener->look_again(passed_id), "sleep");
    ASSERT_TRUE(client.ask('k', 0));
    EXPECT_EQ(listener->look_again(passed_id), std::nullopt);  // nothing holds it now

    // A client that exited: its connections have no owner any more, and a
    // new client process is named again.
    const std::string before_exit = ids[2];
    ended(before_exit);
    client.end();
    EXPECT_EQ(listener->look_again(before_exit), std::nullopt);
    EXPECT_EQ(listener->look_again(after_pass), std::nullopt);
    ClientProcess next(address, listener->port);
    ASSERT_TRUE(next.running());
    auto fresh = next.ask('o', 0);
    ASSERT_TRUE(fresh && fresh->fd >= 0);
    const std::string fresh_id = listener->accept_and_record();
    EXPECT_EQ(listener->name(fresh_id), self);
  }
}

TEST(ClientAppDescriptorReuse, AConnectionEndedBeforeItsLookupIsStillNamed) {
  // ended() may come while the lookup still waits: the answer stays the
  // same, and the next connection on the freed number is named too.
  const ip::address address = ip::make_address("127.0.0.1");
  RecordingListener listener(address);
  ClientProcess client(address, listener.port);
  ASSERT_TRUE(client.running());
  auto first = client.ask('o', 0);
  ASSERT_TRUE(first && first->fd >= 0);
  auto socket = std::make_unique<tcp::socket>(listener.io);
  listener.acceptor.accept(*socket);
  const std::string id = "reuse-early-" + std::to_string(::getpid());
  record(id, socket->remote_endpoint(), listener.port, socket->local_endpoint().address());
  ended(id);
  wait_for_lookups();
  EXPECT_EQ(listener.name(id), brelvo::testing::own_executable_name());

  ASSERT_TRUE(client.ask('c', 0));
  auto second = client.ask('o', 0);
  ASSERT_TRUE(second && second->fd == first->fd);
  const std::string next = listener.accept_and_record();
  EXPECT_EQ(listener.name(next), brelvo::testing::own_executable_name());
  ended("reuse-never-recorded");  // an unknown id changes nothing
  EXPECT_EQ(listener.look_again(next), brelvo::testing::own_executable_name());
}

TEST(ClientAppDescriptorReuse, AnsweredConnectionsAreNamedWhetherKeptOrClosed) {
  // An intercepted tunnel says answered() after each answer and ended()
  // only once its flow is stored, after the client's next connection.
  const ip::address address = ip::make_address("127.0.0.1");
  RecordingListener listener(address);
  ClientProcess client(address, listener.port);
  ASSERT_TRUE(client.running());
  const std::string self = brelvo::testing::own_executable_name();
  auto first = client.ask('o', 0);
  ASSERT_TRUE(first && first->fd >= 0);
  const std::string kept = listener.accept_and_record();
  EXPECT_EQ(listener.name(kept), self);
  answered(kept);
  answered(kept);
  EXPECT_EQ(listener.look_again(kept), self);  // answered, yet still held
  auto second = client.ask('o', 1);
  ASSERT_TRUE(second && second->fd >= 0);
  const std::string beside = listener.accept_and_record();
  EXPECT_EQ(listener.name(beside), self);

  answered(beside);
  ASSERT_TRUE(client.ask('c', 1));
  auto again = client.ask('o', 1);
  ASSERT_TRUE(again && again->fd == second->fd);
  const std::string next = listener.accept_and_record();
  EXPECT_EQ(listener.name(next), self);
  listener.end(beside);  // late, as a tunnel's end comes
  answered("reuse-answered-never-recorded");
  EXPECT_EQ(listener.look_again(next), self);
  EXPECT_EQ(listener.look_again(kept), self);
}

}  // namespace
}  // namespace brelvo::client_app
