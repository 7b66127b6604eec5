#include "client_app/client_app.h"
#include "support/own_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_app/commands.h"
#include "client_app/proc_net.h"
#include "support/wait.h"

namespace brelvo::client_app {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;

// A loopback connection made by this very process: the listener's view of
// the client (`peer`) and the listener's port.
struct LoopbackConnection {
  boost::asio::io_context io;
  tcp::acceptor acceptor;
  tcp::socket client{io};
  tcp::socket server{io};
  tcp::endpoint peer;
  std::uint16_t listen_port = 0;

  explicit LoopbackConnection(const ip::address& address)
      : acceptor(io, tcp::endpoint(address, 0)) {
    listen_port = acceptor.local_endpoint().port();
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    peer = server.remote_endpoint();
  }
};

TEST(ClientAppLookup, NamesThisProcessOnLoopback) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    std::unique_ptr<LoopbackConnection> connection;
    try {
      connection = std::make_unique<LoopbackConnection>(ip::make_address(address));
    } catch (const boost::system::system_error& e) {
      if (std::string(address) == "::1") GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
      throw;
    }
    auto app = lookup(connection->peer, connection->listen_port);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->name, brelvo::testing::own_executable_name());
    EXPECT_EQ(app->icon, std::nullopt);
    // The same when asked by the connection's exact addresses.
    const ip::address listener = connection->server.local_endpoint().address();
    EXPECT_EQ(lookup(connection->peer, connection->listen_port, listener), app);

    // Asked together with a connection that does not exist, in order.
    const std::vector<std::optional<ClientApp>> both{app, std::nullopt};
    EXPECT_EQ(
        lookup_all(
            {{connection->peer, connection->listen_port, listener},
             {connection->peer, static_cast<std::uint16_t>(connection->listen_port ^ 1), {}}}),
        both);

    // A port pair that no connection has is not found.
    EXPECT_EQ(lookup(connection->peer, static_cast<std::uint16_t>(connection->listen_port ^ 1)),
              std::nullopt);

    // Once the client has closed, nothing holds its socket any more.
    connection->client.close();
    EXPECT_EQ(lookup(connection->peer, connection->listen_port, listener), std::nullopt);
  }
}

TEST(ClientAppLookup, NamesAnotherProgramsProcess) {
  // curl, started anew for each round, connects and waits for an answer
  // while its connection is looked up: the first round finds it by walking
  // through the processes, the later ones among the processes started since.
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = acceptor.local_endpoint().port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl("/usr/bin/curl", "curl", "-s", "--max-time", "30", url.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    tcp::socket server(io);
    acceptor.accept(server);
    const tcp::endpoint peer = server.remote_endpoint();
    const ip::address listener = server.local_endpoint().address();
    EXPECT_EQ(lookup(peer, port, listener), (ClientApp{"curl", std::nullopt}));
    EXPECT_EQ(lookup(peer, port), (ClientApp{"curl", std::nullopt}));
    server.close();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
}

TEST(ClientAppLookup, TakesTheClientsEndOfTheConnection) {
  // Both ends of a loopback connection are listed; only the one whose
  // remote port is the listener's is the client's.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "111 1\n"
      "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "222 1\n"
      "   2: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 "
      "333 1\n"
      "   3: 0100007F:D432 0100007F:1F90 06 00000000:00000000 00:00000000 00000000  1000        0 "
      "0 1\n"
      "garbage line\n";
  auto rows = proc_net::parse_socket_table(table, false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].local, ip::make_address("127.0.0.1"));
  EXPECT_EQ(rows[1].local_port, 8080);
  EXPECT_EQ(rows[1].remote_port, 0xD431);
  auto client = proc_net::find_client_socket(rows, ip::make_address("127.0.0.1"), 0xD431, 8080);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->inode, 333u);
  EXPECT_EQ(client->uid, 1001u);
  // An IPv4 client seen by a dual-stack listener as ::ffff:127.0.0.1.
  auto mapped =
      proc_net::find_client_socket(rows, ip::make_address("::ffff:127.0.0.1"), 0xD431, 8080);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->inode, 333u);
  // Only established sockets count.
  EXPECT_FALSE(proc_net::find_client_socket(rows, ip::make_address("127.0.0.1"), 0xD432, 8080));

  const std::string table6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:C350 00000000000000000000000001000000:1F90 01 "
      "00000000:00000000 "
      "00:00000000 00000000  1000        0 444 1\n";
  auto rows6 = proc_net::parse_socket_table(table6, true);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(rows6[0].local, ip::make_address("::1"));
  EXPECT_EQ(rows6[0].local_port, 50000);
}

TEST(ClientAppLookup, NamesFromExecutablePaths) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/usr/bin/curl", "curl"},
      {"/Applications/Safari.app/Contents/MacOS/Safari", "Safari"},
      {"/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app/Contents/MacOS/"
       "Simulator",
       "Xcode"},
      {"/opt/My Tool.app/Contents/x", "My Tool"},
      {"/opt/tool.app", "tool.app"},  // not inside a bundle
      {"/usr/bin/caf\xE9", "caf\xEF\xBF\xBD"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/usr/..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto app = app_from_executable(c.path);
    ASSERT_EQ(app.has_value(), c.name.has_value());
    if (app) {
      EXPECT_EQ(app->name, *c.name);
      EXPECT_EQ(app->icon, std::nullopt);
    }
  }
}

TEST(ClientAppRecord, LooksUpLoopbackClientsOnly) {
  LoopbackConnection connection(ip::make_address("127.0.0.1"));
  record("record-loopback", connection.peer, connection.listen_port);
  record("record-remote", tcp::endpoint(ip::make_address("192.168.1.5"), connection.peer.port()),
         connection.listen_port);
  record("record-mapped",
         tcp::endpoint(ip::make_address("::ffff:127.0.0.1"), connection.peer.port()),
         connection.listen_port);
  wait_for_lookups();

  auto apps = list({"record-loopback", "record-remote", "record-mapped", "record-unknown"});
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.at("record-loopback").name, brelvo::testing::own_executable_name());

  EXPECT_EQ(commands::list_client_apps({"record-loopback", "record-unknown"}),
            "{\"record-loopback\":{\"name\":\"" + brelvo::testing::own_executable_name() +
                "\",\"icon\":null}}");
  EXPECT_EQ(commands::list_client_apps({}), "{}");
}

TEST(ClientAppRecord, AForkedChildLooksUpWithAThreadOfItsOwn) {
  // The parent's lookup thread runs, and is idle, when the child is made;
  // the child has no copy of it and must start its own.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer ends a child that starts threads after a fork";
#endif
  LoopbackConnection before(ip::make_address("127.0.0.1"));
  record("fork-parent", before.peer, before.listen_port);
  wait_for_lookups();
  ASSERT_EQ(list({"fork-parent"}).size(), 1u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // a lookup that never ends fails the test instead of hanging it
    LoopbackConnection connection(ip::make_address("127.0.0.1"));
    record("fork-child", connection.peer, connection.listen_port);
    wait_for_lookups();
    const auto apps = list({"fork-child"});
    ::_exit(apps.size() == 1 && apps.at("fork-child").name == brelvo::testing::own_executable_name()
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  // The parent's own thread goes on serving it.
  LoopbackConnection after(ip::make_address("127.0.0.1"));
  record("fork-parent-after", after.peer, after.listen_port);
  wait_for_lookups();
  EXPECT_EQ(list({"fork-parent-after"}).size(), 1u);
}

TEST(ClientAppRecord, AFifthConcurrentLookupIsDropped) {
  // Lookups that wait for the test to let them go.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  set_lookup_for_testing([&](const tcp::endpoint&, std::uint16_t) -> std::optional<ClientApp> {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    brelvo::testing::wait_until(
        changed, lock, [&] { return release; }, "the test's release");
    return ClientApp{"held", std::nullopt};
  });
  const tcp::endpoint peer(ip::make_address("127.0.0.1"), 40000);
  // The first one holds the lookup thread; the others wait behind it, and
  // all of them count as in progress.
  for (int i = 0; i < kMaxLookups; ++i) record("held-" + std::to_string(i), peer, 9090);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(brelvo::testing::wait_until(
        changed, lock, [&] { return started >= 1; }, "the first lookup"));
  }
  record("held-dropped", peer, 9090);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  wait_for_lookups();

  // The counter came down: the next connection is looked up again.
  record("held-after", peer, 9090);
  wait_for_lookups();
  set_lookup_for_testing(nullptr);

  auto apps = list({"held-0", "held-1", "held-2", "held-3", "held-dropped", "held-after"});
  EXPECT_EQ(apps.size(), 5u);
  EXPECT_FALSE(apps.contains("held-dropped"));
  EXPECT_EQ(started, kMaxLookups + 1);
}

TEST(ClientAppRecord, TheMapIsEmptiedPastItsBound) {
  // Other tests share the process-wide map: first fill it until it is
  // emptied, which leaves it holding exactly the entry that emptied it.
  remember("bound-sentinel", ClientApp{"sentinel", std::nullopt});
  std::vector<std::string> ids;
  for (std::size_t i = 0; !list({"bound-sentinel"}).empty(); ++i) {
    ASSERT_LE(i, kMaxConnections + 1);
    ids.assign(1, "bound-fill-" + std::to_string(i));
    remember(ids.back(), ClientApp{"app", std::nullopt});
  }
  for (std::size_t i = 1; i <= kMaxConnections; ++i) {
    ids.push_back("bound-" + std::to_string(i));
    remember(ids.back(), ClientApp{"app", std::nullopt});
  }
  // 8193 entries may stand (the map is only checked on insert) ...
  EXPECT_EQ(list(ids).size(), kMaxConnections + 1);
  // ... and the next insert finds more than 8192 and starts afresh.
  remember("bound-next", ClientApp{"next", std::nullopt});
  EXPECT_TRUE(list(ids).empty());
  auto after = list({"bound-next"});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.at("bound-next").name, "next");

  // An entry for a known id is replaced.
  remember("bound-next", ClientApp{"again", std::nullopt});
  EXPECT_EQ(list({"bound-next"}).at("bound-next").name, "again");
}

}  // namespace
}  // namespace brelvo::client_app
