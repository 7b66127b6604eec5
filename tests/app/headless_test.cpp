// Headless mode: the port taken from BRELVO_HEADLESS_PORT, and the brelvo
// program itself serving plain and intercepted HTTPS requests with a
// certificate authority made on first use.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "app/headless.h"
#include "platform/process.h"
#include "store/store.h"
#include "support/child_program.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/stop_under_load.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/tree_paths.h"
#include "support/upstream_test_support.h"

namespace brelvo::app {
namespace {

const std::string kProgram = brelvo::testing::binary_dir() + "/brelvo";

TEST(HeadlessPort, ParsesTheVariable) {
  struct Case {
    const char* value;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"", 9090},
      {"8080", 8080},
      {"+8080", 8080},
      {"0008080", 8080},
      {"65535", 65535},
      {"0", 0},
      {"65536", 9090},
      {"99999", 9090},
      {" 8080", 9090},
      {"8080 ", 9090},
      {"-1", 9090},
      {"+", 9090},
      {"-", 9090},
      {"++80", 9090},
      {"http", 9090},
      {"80a", 9090},
      {"99999999999999999999", 9090},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_headless_port(c.value), c.port);
  }
}

using testing::free_port;

platform::ProcessOutput run_brelvo() {
  platform::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(30000);
  auto out = platform::run_process(kProgram, {}, options);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? std::move(out).value() : platform::ProcessOutput{};
}

TEST(HeadlessProgram, FailuresEndWithStatusOne) {
  brelvo::testing::TempDir data;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::address_v4::any(), 0});
  const std::string port = std::to_string(busy.local_endpoint().port());
  std::optional<brelvo::testing::ScopedEnv> data_env(std::in_place, "BRELVO_DATA_DIR",
                                                     data.path().string());
  brelvo::testing::ScopedEnv port_env("BRELVO_HEADLESS_PORT", port);
  auto out = run_brelvo();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stderr_bytes, "Brelvo proxy failed: Unable to listen on 0.0.0.0:" + port +
                                  ": Address already in use (os error 98)\n");

  // A data directory that cannot be made: the store's error.
  std::ofstream(data.path() / "file") << "x";
  data_env.reset();
  data_env.emplace("BRELVO_DATA_DIR", (data.path() / "file").string());
  out = run_brelvo();
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stderr_bytes.rfind("Brelvo proxy failed: ", 0), 0u) << out.stderr_bytes;
}

// The program and its arguments: brelvo itself, or run by prlimit under a
// soft and hard limit of `descriptors` open files.
std::pair<std::string, std::vector<std::string>> brelvo_command(
    std::optional<std::size_t> descriptors) {
  if (!descriptors) return {kProgram, {}};
  const std::string limit = std::to_string(*descriptors);
  return {"/usr/bin/prlimit", {"--nofile=" + limit + ":" + limit, "--", kProgram}};
}

// The brelvo program running headless until the test ends it.
class HeadlessChild {
 public:
  HeadlessChild(std::uint16_t port, const std::filesystem::path& data,
                std::optional<std::size_t> descriptors = std::nullopt)
      : port_(port),
        child_(brelvo_command(descriptors).first,
               {{"BRELVO_HEADLESS_PORT", std::to_string(port)}, {"BRELVO_DATA_DIR", data.string()}},
               brelvo_command(descriptors).second) {}
  ~HeadlessChild() {
    child_.signal(SIGTERM);
    (void)child_.wait_exit();
  }
  // Waits until the listener accepts connections.
  bool wait_listening() {
    return brelvo::testing::poll_until([&] { return accepts_connections(); },
                                       "the headless listener", brelvo::testing::kWaitLimit,
                                       std::chrono::milliseconds(10));
  }
  // Waits until the listener has closed (connections are refused).
  bool wait_refusing() {
    return brelvo::testing::poll_until([&] { return !accepts_connections(); },
                                       "the listener to close", brelvo::testing::kWaitLimit,
                                       std::chrono::milliseconds(5));
  }
  bool started() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }
  brelvo::testing::ChildProgram& child() { return child_; }

 private:
  bool accepts_connections() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
  }

  std::uint16_t port_;
  brelvo::testing::ChildProgram child_;
};

TEST(HeadlessProgram, ServesAndMakesTheAuthorityOnFirstUse) {
  brelvo::testing::TempDir data;
  // Where the program finds its store under the data directory it is given.
  const auto database = data.path() / "brelvo" / "brelvo.db";
  {
    auto store = store::Store::open(database);
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE(store.value()->save_rule({"r1", "block", "block", "blocked.test", "", true}).ok());
  }
  const std::uint16_t port = free_port();
  HeadlessChild child(port, data.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_listening());
  const auto ca = data.path() / "brelvo" / "certificates" / "brelvo-ca.pem";
  EXPECT_FALSE(std::filesystem::exists(ca));  // not before the first tunnel

  auto curl = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"-sS", "--max-time", "20", "-x",
                                    "http://127.0.0.1:" + std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    auto out = platform::run_process("/usr/bin/curl", all);
    EXPECT_TRUE(out.ok());
    return out.ok() ? std::move(out).value() : platform::ProcessOutput{};
  };
  auto plain = curl({"http://blocked.test/a"});
  EXPECT_EQ(plain.stdout_bytes, "Blocked by Brelvo");
  auto first_tunnel = curl({"-k", "https://blocked.test/b"});
  EXPECT_EQ(first_tunnel.stdout_bytes, "Blocked by Brelvo");
  EXPECT_TRUE(std::filesystem::exists(ca));
  auto verified = curl({"--cacert", ca.string(), "https://blocked.test/c"});
  EXPECT_EQ(verified.exit_code, 0) << verified.stderr_bytes;
  EXPECT_EQ(verified.stdout_bytes, "Blocked by Brelvo");

  // A flow is committed just after its answer went out.
  auto store = store::Store::open(database);
  ASSERT_TRUE(store.ok());
  auto listed = store.value()->flows("");
  for (int i = 0; i < 500 && listed.ok() && listed->flows.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    listed = store.value()->flows("");
  }
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->flows.size(), 3u);
  EXPECT_EQ(listed->flows[0].path, "/c");
  EXPECT_EQ(listed->flows[0].scheme, "https");
  EXPECT_EQ(listed->flows[2].path, "/a");
  EXPECT_EQ(listed->flows[2].status, 403);
}

// The proxy alone has no use for the native windows' libraries (GTK, GDK,
// WebKit, and GLib under them) or for the module that holds the windows:
// none of them is mapped, once it serves.
TEST(HeadlessProgram, MapsNoLibraryOfTheNativeWindows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the AddressSanitizer build loads the windows' libraries at start";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the AddressSanitizer build loads the windows' libraries at start";
#endif
#endif
  brelvo::testing::TempDir data;
  HeadlessChild child(free_port(), data.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_listening());
  const std::string kWindowLibraries[] = {
      "libgtk-",     "libgdk",         "libwebkitgtk-", "libjavascriptcoregtk-",
      "libglib-2.0", "libgobject-2.0", "brelvo-native"};
  std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
  ASSERT_TRUE(maps.good());
  std::size_t mapped = 0;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    ++mapped;
    const std::string name = std::filesystem::path(line.substr(slash)).filename().string();
    for (const std::string& prefix : kWindowLibraries) EXPECT_NE(name.rfind(prefix, 0), 0u) << line;
  }
  EXPECT_GT(mapped, 0u);  // the program itself at least
}

// Many more clients at once than the program has descriptors: the listener
// leaves them in the listen queue rather than run out, so that every
// request is answered by its upstream and every answered request has its
// flow (the store opens its journal for each transaction).
TEST(HeadlessProgram, KeepsDescriptorsForTheStoreWhenClientsOutnumberThem) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  constexpr std::size_t kDescriptors = 256;
  constexpr int kClients = 600;
  {
    // The test holds every client and upstream end itself.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GE(limit.rlim_cur, rlim_t{3 * kClients});
  }
  brelvo::testing::TempDir data;
  const std::uint16_t port = free_port();
  std::optional<HeadlessChild> child(std::in_place, port, data.path(), kDescriptors);
  ASSERT_TRUE(child->started());
  ASSERT_TRUE(child->wait_listening());

  net::io_context io;
  // The upstream holds each answer a moment, so that the requests pile up.
  tcp::acceptor upstream(io, {net::ip::address_v4::loopback(), 0});
  const std::string origin = "127.0.0.1:" + std::to_string(upstream.local_endpoint().port());
  auto answer = [](tcp::socket socket) -> net::awaitable<void> {
    std::string request;
    auto [read_error, n] = co_await net::async_read_until(
        socket, net::dynamic_buffer(request), "\r\n\r\n", net::as_tuple(net::use_awaitable));
    if (read_error) co_return;
    net::steady_timer hold(socket.get_executor(), std::chrono::milliseconds(20));
    co_await hold.async_wait(net::as_tuple(net::use_awaitable));
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    co_await net::async_write(socket, net::buffer(reply), net::as_tuple(net::use_awaitable));
  };
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        for (;;) {
          auto [error, socket] = co_await upstream.async_accept(net::as_tuple(net::use_awaitable));
          if (error) co_return;
          net::co_spawn(io, answer(std::move(socket)), net::detached);
        }
      },
      net::detached);
  // Every client at once, each with its own path; the status code each got.
  std::vector<int> statuses(kClients, 0);
  int finished = 0;
  for (int i = 0; i < kClients; ++i)
    net::co_spawn(
        io,
        [&, i]() -> net::awaitable<void> {
          tcp::socket socket(io);
          auto [connect_error] = co_await socket.async_connect(
              {net::ip::address_v4::loopback(), port}, net::as_tuple(net::use_awaitable));
          if (!connect_error) {
            const std::string request = "GET http://" + origin + "/fd/" + std::to_string(i) +
                                        " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";
            co_await net::async_write(socket, net::buffer(request),
                                      net::as_tuple(net::use_awaitable));
            std::string reply;
            co_await net::async_read(socket, net::dynamic_buffer(reply),
                                     net::as_tuple(net::use_awaitable));  // to the close
            if (reply.rfind("HTTP/1.1 ", 0) == 0) statuses[i] = std::stoi(reply.substr(9, 3));
          }
          if (++finished == kClients) upstream.close();
        },
        net::detached);
  io.run_for(std::chrono::seconds(120));
  ASSERT_EQ(finished, kClients);
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    if (statuses[i] == 0) continue;
    ++answered;
    EXPECT_EQ(statuses[i], 200) << "/fd/" << i;
  }
  EXPECT_EQ(answered, kClients);

  // Each flow is committed just after its answer went out: wait for the
  // answered ones (a lost one leaves this wait to its deadline).
  auto store = store::Store::open(data.path() / "brelvo" / "brelvo.db");
  ASSERT_TRUE(store.ok()) << store.error();
  std::set<std::string> stored;
  brelvo::testing::poll_until(
      [&] {
        auto listed = store.value()->flows("");
        if (!listed.ok()) return false;
        for (const auto& flow : listed->flows) stored.insert(flow.path);
        return stored.size() >= static_cast<std::size_t>(answered);
      },
      "the answered requests' flows", brelvo::testing::kWaitLimit, std::chrono::milliseconds(100));
  int lost = 0;
  for (int i = 0; i < kClients; ++i)
    if (statuses[i] != 0 && stored.count("/fd/" + std::to_string(i)) == 0) ++lost;
  EXPECT_EQ(lost, 0);
}

// A stop takes no new connection, yet waits for the request under way: its
// upstream answers only after the listener has closed, and the client still
// gets that answer whole, and the flow is stored before the program exits.
TEST(HeadlessProgram, AStopWaitsForTheRequestUnderWay) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  brelvo::testing::TempDir data;
  const auto database = data.path() / "brelvo" / "brelvo.db";
  const std::uint16_t port = free_port();
  HeadlessChild child(port, data.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_listening());

  net::io_context io;
  tcp::acceptor upstream(io, {net::ip::address_v4::loopback(), 0});
  const std::string origin = "127.0.0.1:" + std::to_string(upstream.local_endpoint().port());
  std::promise<void> held, release;
  std::thread upstream_thread([&] {
    boost::system::error_code ec;
    tcp::socket socket = upstream.accept(ec);
    if (ec) return held.set_value();
    std::string request;
    net::read_until(socket, net::dynamic_buffer(request), "\r\n\r\n", ec);
    held.set_value();
    release.get_future().wait();
    net::write(socket, net::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate")),
               ec);
    std::string rest;
    net::read(socket, net::dynamic_buffer(rest), ec);  // until the proxy lets go
  });
  auto reply = std::async(std::launch::async, [&] {
    boost::system::error_code ec;
    tcp::socket socket(io);
    socket.connect({net::ip::address_v4::loopback(), port}, ec);
    const std::string request =
        "GET http://" + origin + "/held HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";
    net::write(socket, net::buffer(request), ec);
    std::string answer;
    net::read(socket, net::dynamic_buffer(answer), ec);  // to the close
    return answer;
  });
  auto held_future = held.get_future();
  ASSERT_TRUE(brelvo::testing::wait_ready(held_future, "the request at the upstream"));

  child.child().signal(SIGTERM);
  EXPECT_TRUE(child.wait_refusing());
  EXPECT_FALSE(child.child().exited());
  release.set_value();
  ASSERT_TRUE(brelvo::testing::wait_ready(reply, "the held answer"));
  const std::string answer = reply.get();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nlate")) << answer;
  EXPECT_EQ(child.child().wait_exit(), 0);
  upstream_thread.join();
  EXPECT_EQ(brelvo::testing::leftover_journals(database), std::vector<std::string>{});
  EXPECT_EQ(brelvo::testing::read_stored_flows(database).paths, std::set<std::string>{"/held"});
}

// A client inside an intercepted tunnel, one blocking call at a time.
class TunnelClient {
 public:
  TunnelClient(boost::asio::io_context& io, std::uint16_t proxy_port, const std::string& target)
      : tls_(boost::asio::ssl::context::tls_client), stream_(io, tls_) {
    namespace net = boost::asio;
    boost::system::error_code ec;
    stream_.next_layer().connect({net::ip::address_v4::loopback(), proxy_port}, ec);
    const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    net::write(stream_.next_layer(), net::buffer(connect), ec);
    std::string head;
    net::read_until(stream_.next_layer(), net::dynamic_buffer(head), "\r\n\r\n", ec);
    stream_.set_verify_mode(net::ssl::verify_none);
    if (!ec) stream_.handshake(net::ssl::stream_base::client, ec);
    ok_ = !ec && head.rfind("HTTP/1.1 200", 0) == 0;
  }
  bool ok() const { return ok_; }
  // Sends a GET of `path` and returns the answer's head and body (empty
  // when none came whole).
  std::string get(const std::string& path, const std::string& host) {
    namespace net = boost::asio;
    boost::system::error_code ec;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    net::write(stream_, net::buffer(request), ec);
    const std::size_t head_end =
        net::read_until(stream_, net::dynamic_buffer(buffer_), "\r\n\r\n", ec);
    if (ec) return {};
    const std::string head = buffer_.substr(0, head_end);
    const auto at = head.find("Content-Length: ");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    if (buffer_.size() < head_end + length)
      net::read(stream_, net::dynamic_buffer(buffer_),
                net::transfer_exactly(head_end + length - buffer_.size()), ec);
    if (ec) return {};
    std::string answer = buffer_.substr(0, head_end + length);
    buffer_.erase(0, head_end + length);
    return answer;
  }
  // Whether the proxy has ended the tunnel (a read finds its end).
  bool ended() {
    boost::system::error_code ec;
    char byte = 0;
    boost::asio::read(stream_, boost::asio::buffer(&byte, 1), ec);
    return ec.failed();
  }

 private:
  boost::asio::ssl::context tls_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  std::string buffer_;
  bool ok_ = false;
};

// Inside an intercepted tunnel, a request that comes while the program is
// stopping is answered (the stop waits for it, as another request is still
// under way) and its answer says the connection closes, which it then does:
// a client that keeps its tunnel cannot hold the stop with one request after
// another. Before the stop the same tunnel goes on after each answer.
TEST(HeadlessProgram, AStopEndsTunnelsAfterTheirNextAnswer) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  brelvo::testing::TestPki pki;
  brelvo::testing::TrustOnly trust(pki.ca_pem(), pki.empty_dir());  // the program inherits it
  brelvo::testing::TempDir data;
  const auto database = data.path() / "brelvo" / "brelvo.db";
  const std::uint16_t port = free_port();
  HeadlessChild child(port, data.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_listening());

  // The upstream: every request of a connection answered at once, but
  // /held only once the test lets it go.
  net::io_context io;
  net::ssl::context server_tls(net::ssl::context::tls_server);
  server_tls.use_certificate_chain_file(pki.cert("good"));
  server_tls.use_private_key_file(pki.key("good"), net::ssl::context::pem);
  tcp::acceptor upstream(io, {net::ip::address_v4::loopback(), 0});
  const std::string target = "127.0.0.1:" + std::to_string(upstream.local_endpoint().port());
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> servers;
  std::atomic<bool> finished{false};
  std::thread accepting([&] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = upstream.accept(ec);
      if (ec || finished) return;
      servers.emplace_back([&, socket = std::move(socket)]() mutable {
        net::ssl::stream<tcp::socket> stream(std::move(socket), server_tls);
        boost::system::error_code error;
        stream.handshake(net::ssl::stream_base::server, error);
        std::string buffer;
        while (!error) {
          const std::size_t n =
              net::read_until(stream, net::dynamic_buffer(buffer), "\r\n\r\n", error);
          if (error) break;
          if (buffer.find("GET /held ") == 0) {
            held.set_value();
            released.wait();
          }
          buffer.erase(0, n);
          net::write(stream,
                     net::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")),
                     error);
        }
      });
    }
  });

  TunnelClient kept(io, port, target);
  ASSERT_TRUE(kept.ok());
  const std::string first = kept.get("/first", target);
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;

  TunnelClient other(io, port, target);
  ASSERT_TRUE(other.ok());
  auto held_answer = std::async(std::launch::async, [&] { return other.get("/held", target); });
  auto held_future = held.get_future();
  ASSERT_TRUE(brelvo::testing::wait_ready(held_future, "the held request at the upstream"));

  child.child().signal(SIGTERM);
  ASSERT_TRUE(child.wait_refusing());
  const std::string second = kept.get("/second", target);
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << second;
  EXPECT_NE(second.find("Connection: close"), std::string::npos) << second;
  EXPECT_TRUE(kept.ended());
  EXPECT_FALSE(child.child().exited());

  release.set_value();
  ASSERT_TRUE(brelvo::testing::wait_ready(held_answer, "the held answer"));
  EXPECT_EQ(held_answer.get().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(child.child().wait_exit(), 0);
  // A blocking accept is ended by a connection, not by a close.
  finished = true;
  tcp::socket wake(io);
  boost::system::error_code ignored;
  wake.connect(upstream.local_endpoint(), ignored);
  accepting.join();
  for (std::thread& server : servers) server.join();
  const auto stored = brelvo::testing::read_stored_flows(database).paths;
  for (const char* path : {"/first", "/second", "/held"}) EXPECT_EQ(stored.count(path), 1u) << path;
}

// SIGTERM and SIGINT in the middle of a load: the program stops taking
// connections, answers and stores what it has read, closes the database and
// exits with status 0. Every answer a client received whole has its flow,
// and no journal is left to recover.
TEST(HeadlessProgram, AStopSignalLosesNoAnsweredFlow) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    brelvo::testing::TempDir data;
    const auto database = data.path() / "brelvo" / "brelvo.db";
    const std::uint16_t port = free_port();
    HeadlessChild child(port, data.path());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_listening());
    std::set<std::string> answered;
    {
      brelvo::testing::LoadThroughProxy load(port, 96, 256 * 1024);
      ASSERT_TRUE(load.wait_answers(300));
      child.child().signal(signal_number);
      EXPECT_EQ(child.child().wait_exit(), 0);
      EXPECT_TRUE(load.wait_clients_ended());
      answered = load.answered();
    }
    EXPECT_GE(answered.size(), 300u);
    EXPECT_EQ(brelvo::testing::leftover_journals(database), std::vector<std::string>{});
    const auto stored = brelvo::testing::read_stored_flows(database);
    EXPECT_EQ(stored.integrity, "ok");
    EXPECT_EQ(brelvo::testing::lost_flows(answered, stored.paths), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace brelvo::app
