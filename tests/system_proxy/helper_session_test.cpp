// The client and its bridge against the real helper program, run in its
// stand-alone mode as a child process with file-backed network preferences.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_write.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "support/wait.h"
#include "system_proxy/bridge.h"
#include "system_proxy/helper_client.h"
#include "system_proxy/helper_socket.h"

namespace brelvo::system_proxy {
namespace {

using nlohmann::json;
using testing::ChildProgram;
using testing::TempDir;

const std::string kHelperProgram = brelvo::testing::binary_dir() + "/tests/helper_test_program";

// The user's settings before any session: one service with a proxy of its own.
const json kBefore = json{{"HTTPEnable", 1}, {"HTTPProxy", "10.0.0.1"}, {"HTTPPort", 3128}};

std::filesystem::path this_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Everything one helper and its clients need, in a temp dir: the socket
// directory (0755), the journal directory (0700), the stored and running
// preferences, and the unit tree that says the helper is enabled.
class HelperSession {
 public:
  HelperSession() {
    for (const auto& d : {run_, journal_dir_, data_, units_ / "sockets.target.wants"})
      std::filesystem::create_directories(d);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(run_.c_str(), 0755);
    ::chmod(journal_dir_.c_str(), 0700);
    for (const auto& unit : {units_ / kSocketUnit, units_ / "sockets.target.wants" / kSocketUnit})
      EXPECT_TRUE(platform::write_file_atomic(unit, "[Socket]\n"));
    const json prefs{
        {"services",
         json::array(
             {json{{"id", "A"}, {"name", "Wi-Fi"}, {"enabled", true}, {"proxies", kBefore}}})}};
    EXPECT_TRUE(platform::write_file_atomic(store_, prefs.dump(), 0644));
    EXPECT_TRUE(platform::write_file_atomic(running_, prefs.dump(), 0644));
  }

  // Starts a helper and waits until it listens. `extra`: fault flags.
  void start_helper(std::optional<ChildProgram>& slot, std::vector<std::string> extra = {}) {
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
    std::vector<std::string> args = {"--socket",        socket_.string(),
                                     "--journal",       journal_.string(),
                                     "--journal-owner", std::to_string(helper_uid_),
                                     "--app",           this_program().string(),
                                     "--app-owner",     std::to_string(program_owner()),
                                     "--store",         store_.string(),
                                     "--running",       running_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), refused_.begin(), refused_.end());
    slot.emplace(kHelperProgram, std::map<std::string, std::optional<std::string>>{}, args);
    ASSERT_TRUE(slot->started());
    ASSERT_TRUE(testing::poll_until([&] { return listening(socket_); }, "the helper to listen"));
  }
  void start_helper(std::vector<std::string> extra = {}) {
    start_helper(helper_, std::move(extra));
  }

  BridgeConfig bridge_config() const {
    BridgeConfig c;
    c.endpoint = {socket_, helper_uid_};
    c.unit_root = units_;
    c.page_dir = data_;
    c.opener = "/nonexistent/opener";
    return c;
  }
  HelperEndpoint endpoint() const { return {socket_, helper_uid_}; }
  // A client of its own; `retry_window`: how long a retry waits for the
  // next helper to listen (a helper under the sanitizers starts slowly).
  std::shared_ptr<Client> client(
      std::chrono::milliseconds retry_window = BridgeConfig().retry_window) const {
    BridgeConfig config = bridge_config();
    config.retry_window = retry_window;
    auto bridge = std::make_shared<Bridge>(config);
    HelperClientOptions options;
    options.bridge = [bridge](const std::string& text) { return bridge->request(text); };
    options.data_dir = data_;
    options.lock = std::make_shared<OperationLock>();
    return helper_client(std::move(options));
  }

  // The proxies of service A in a preferences file.
  static json proxies(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) return json();
    json doc = json::parse(text.value(), nullptr, false);
    if (!doc.is_object() || !doc.contains("services")) return json();
    return doc["services"][0].value("proxies", json());
  }
  json running() const { return proxies(running_); }
  json stored() const { return proxies(store_); }
  static bool points_at(const json& p, std::uint16_t port) {
    return p.is_object() && p.value("HTTPProxy", "") == "127.0.0.1" &&
           p.value("HTTPPort", 0) == port && p.value("HTTPSProxy", "") == "127.0.0.1" &&
           p.value("HTTPSPort", 0) == port;
  }
  bool marker() const { return std::filesystem::exists(data_ / kSessionMarkerFile); }

  std::optional<ChildProgram>& helper() { return helper_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  void refuse_root() { refused_ = {"--refuse-uid", "0"}; }

 private:
  // Whether a socket listens at `path`, asked of the kernel's table rather
  // than by connecting: any connection counts as a client of the helper.
  static bool listening(const std::filesystem::path& path) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, refs, protocol, flags, type, state, inode, name;
      fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name;
      if (name == path.string() && flags == "00010000") return true;
    }
    return false;
  }

  static uid_t program_owner() {
    struct stat st {};
    ::stat(this_program().c_str(), &st);
    return st.st_uid;
  }

  const uid_t helper_uid_ = ::geteuid();  // the helper runs as the test's user
  TempDir dir_;
  std::filesystem::path run_ = dir_.path() / "run";
  std::filesystem::path socket_ = run_ / "helper.sock";
  std::filesystem::path journal_dir_ = dir_.path() / "journal";
  std::filesystem::path journal_ = journal_dir_ / "proxy-session.json";
  std::filesystem::path data_ = dir_.path() / "data";
  std::filesystem::path units_ = dir_.path() / "units";
  std::filesystem::path store_ = dir_.path() / "prefs.json";
  std::filesystem::path running_ = dir_.path() / "prefs-running.json";
  std::vector<std::string> refused_;
  std::optional<ChildProgram> helper_;
};

TEST(HelperSession, EnableThenRestorePutsTheSettingsBack) {
  HelperSession session;
  session.start_helper();
  auto client = session.client();
  ASSERT_TRUE(client->status().ok());
  EXPECT_EQ(client->status().value(), (json{{"status", "ready"}}));
  auto enabled = client->enable("127.0.0.1", 9090);
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_TRUE(HelperSession::points_at(session.running(), 9090)) << session.running();
  EXPECT_TRUE(session.marker());
  auto restored = client->restore();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(session.running(), kBefore);
  EXPECT_EQ(session.stored(), kBefore);
  EXPECT_FALSE(session.marker());
  EXPECT_EQ(session.helper()->wait_exit(), 0);
}

TEST(HelperSession, TheHelperRestoresWhenTheClientProcessIsGone) {
  HelperSession session;
  session.start_helper();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t client_pid = ::fork();
  ASSERT_GE(client_pid, 0);
  if (client_pid == 0) {
    // The client process: enable, say so, and wait to be killed.
    ::close(ready[0]);
    // The client stays: its connection is the session's lease.
    auto client = session.client();
    const char outcome = client->enable("127.0.0.1", 8888).ok() ? '1' : '0';
    (void)::write(ready[1], &outcome, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char outcome = 0;
  EXPECT_EQ(::read(ready[0], &outcome, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(outcome, '1');
  EXPECT_TRUE(HelperSession::points_at(session.running(), 8888)) << session.running();
  ::kill(client_pid, SIGKILL);
  int status = 0;
  ::waitpid(client_pid, &status, 0);
  EXPECT_EQ(session.helper()->wait_exit(), 0);
  EXPECT_EQ(session.running(), kBefore);
}

TEST(HelperSession, ACrashBetweenJournalAndApplyIsRestoredByTheNextHelper) {
  HelperSession session;
  session.start_helper({"--exit-at-apply"});
  auto client = session.client();
  auto enabled = client->enable("127.0.0.1", 9090);
  EXPECT_FALSE(enabled.ok());
  EXPECT_EQ(session.helper()->wait_exit(), 86);
  EXPECT_TRUE(HelperSession::points_at(session.stored(), 9090)) << session.stored();
  EXPECT_EQ(session.running(), kBefore);
  EXPECT_TRUE(session.marker());

  session.start_helper();
  auto restored = client->restore();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(session.stored(), kBefore);
  EXPECT_EQ(session.running(), kBefore);
  EXPECT_FALSE(session.marker());
}

TEST(HelperSession, ARetiringHelperRefusesAndTheRetryReachesTheNextOne) {
  HelperSession session;
  session.start_helper();
  auto client = session.client(std::chrono::seconds(5));
  auto first = client->enable("127.0.0.1", 9090);
  ASSERT_TRUE(first.ok()) << first.error();
  // A second, idle client keeps the helper from finishing the moment the
  // session's connection ends, so it retires for its usual 200 ms.
  auto idle = HelperSocket::connect(session.endpoint(),
                                    std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(idle.ok()) << idle.error().text;
  ASSERT_TRUE(client->restore().ok());
  // The retiring helper refuses the next connection; a new one takes over
  // once it has gone, as systemd would start it.
  std::optional<ChildProgram> next;
  std::thread successor([&] {
    session.helper()->wait_exit();
    session.start_helper(next);
  });
  auto enabled = client->enable("127.0.0.1", 9191);
  testing::join_within(successor, "the next helper to start");
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_TRUE(HelperSession::points_at(session.running(), 9191)) << session.running();
  ASSERT_TRUE(client->restore().ok());
  EXPECT_EQ(session.running(), kBefore);
}

TEST(HelperSession, AnUnprivilegedClientTalksToARootHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the helper runs as root, the client not";
  const uid_t nobody = 65534;
  HelperSession session;
  session.refuse_root();
  std::filesystem::path data = session.root() / "data";
  ASSERT_EQ(::chown(data.c_str(), nobody, nobody), 0);
  session.start_helper();
  int enabled[2], go_on[2];
  ASSERT_EQ(::pipe(enabled), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  const pid_t client_pid = ::fork();
  ASSERT_GE(client_pid, 0);
  if (client_pid == 0) {
    // The client as an ordinary user, with the installed kind of checks:
    // a socket and directory of root's and a root peer.
    if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(10);
    auto client = session.client();
    const char outcome = client->enable("127.0.0.1", 9090).ok() ? '1' : '0';
    char go = 0;
    if (::write(enabled[1], &outcome, 1) != 1 || ::read(go_on[0], &go, 1) != 1) ::_exit(11);
    ::_exit(client->restore().ok() ? 0 : 12);
  }
  char outcome = 0;
  EXPECT_EQ(::read(enabled[0], &outcome, 1), 1);
  EXPECT_EQ(outcome, '1');
  EXPECT_TRUE(HelperSession::points_at(session.running(), 9090)) << session.running();
  EXPECT_EQ(::write(go_on[1], "1", 1), 1);
  for (int fd : {enabled[0], enabled[1], go_on[0], go_on[1]}) ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(client_pid, &status, 0), client_pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(session.running(), kBefore);
  EXPECT_EQ(session.helper()->wait_exit(), 0);
}

}  // namespace
}  // namespace brelvo::system_proxy
