// Headless mode: the port taken from BRELVO_HEADLESS_PORT, and the brelvo
// program itself serving plain and intercepted HTTPS requests with a
// certificate authority made on first use.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/headless.h"
#include "platform/process.h"
#include "store/store.h"
#include "support/child_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace brelvo::app {
namespace {

const std::string kProgram = std::string(BRELVO_BINARY_DIR) + "/brelvo";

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

// A port that was free a moment ago.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::any(), 0});
  return acceptor.local_endpoint().port();
}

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

// The brelvo program running headless until the test ends it.
class HeadlessChild {
 public:
  HeadlessChild(std::uint16_t port, const std::filesystem::path& data)
      : port_(port),
        child_(kProgram, {{"BRELVO_HEADLESS_PORT", std::to_string(port)},
                          {"BRELVO_DATA_DIR", data.string()}}) {}
  ~HeadlessChild() {
    child_.signal(SIGTERM);
    (void)child_.wait_exit();
  }
  // Waits until the listener accepts connections.
  bool wait_listening() {
    return brelvo::testing::poll_until(
        [&] {
          int fd = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_port = htons(port_);
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
          ::close(fd);
          return up;
        },
        "the headless listener", brelvo::testing::kWaitLimit, std::chrono::milliseconds(10));
  }
  bool started() const { return child_.started(); }

 private:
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

}  // namespace
}  // namespace brelvo::app
