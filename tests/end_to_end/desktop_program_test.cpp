// The brelvo program as a desktop application: started with no headless
// port, driven through its interface server like a page, ended by a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "end_to_end/engine_support.h"
#include "platform/process.h"
#include "shell/instance.h"
#include "support/child_program.h"
#include "support/free_port.h"
#include "support/shell_client.h"
#include "support/state_file.h"
#include "support/stop_under_load.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "support/wait.h"

namespace brelvo::engine_test {
namespace {

using nlohmann::json;
using testing::ChildProgram;
using testing::ShellClient;

const std::string kProgram = brelvo::testing::binary_dir() + "/brelvo";

using testing::free_port;

// One desktop application in a private data and runtime directory.
class Desktop {
 public:
  // `headless_port`: the value of BRELVO_HEADLESS_PORT, which must not select
  // headless mode (none: unset).
  explicit Desktop(std::optional<std::string> headless_port = std::nullopt)
      : proxy_port_(free_port()), headless_port_(std::move(headless_port)) {
    std::filesystem::create_directories(run_dir());
    std::filesystem::permissions(run_dir(), std::filesystem::perms::owner_all);
    child_.emplace(kProgram, env(), std::vector<std::string>{}, dir_.path() / "stdout");
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"BRELVO_HEADLESS_PORT", headless_port_},
            {"BRELVO_DATA_DIR", dir_.path().string()},
            {"XDG_RUNTIME_DIR", run_dir().string()},
            {"BRELVO_UI", "none"},
            {"BRELVO_UI_PORT", std::nullopt},
            {"BRELVO_PROXY_PORT", std::to_string(proxy_port_)}};
  }
  std::filesystem::path run_dir() const { return dir_.path() / "run"; }
  std::filesystem::path database() const { return dir_.path() / "brelvo" / "brelvo.db"; }
  std::filesystem::path state_dir() const { return run_dir() / "brelvo"; }
  std::uint16_t proxy_port() const { return proxy_port_; }
  ChildProgram& child() { return *child_; }

  // The interface server's address and token, once it has written them.
  shell::StateFile state() { return testing::wait_state_file(state_dir(), *child_); }
  std::unique_ptr<ShellClient> page(const std::string& label = "main") {
    const auto s = state();
    return ShellClient::open(s.port, s.token, label);
  }

  // The diagnostic records' events, in order.
  std::vector<std::string> log_events() const {
    std::vector<std::string> events;
    std::ifstream log(dir_.path() / "brelvo" / "logs" / "brelvo.jsonl");
    for (std::string line; std::getline(log, line);) events.push_back(json::parse(line)["event"]);
    return events;
  }
  std::string stdout_text() const {
    std::ifstream out(dir_.path() / "stdout");
    return std::string(std::istreambuf_iterator<char>(out), {});
  }

 private:
  testing::TempDir dir_;
  std::uint16_t proxy_port_;
  std::optional<std::string> headless_port_;
  std::optional<ChildProgram> child_;
};

// The descriptors of `pid` past the standard three that a program it starts
// would inherit, each as "fd -> target". Descriptors that close while they
// are read are skipped.
std::vector<std::string> inheritable_descriptors(pid_t pid) {
  constexpr unsigned long kCloseOnExec = 02000000;  // O_CLOEXEC in fdinfo's octal flags
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fdinfo", ec)) {
    const std::string fd = entry.path().filename().string();
    if (std::stoi(fd) <= 2) continue;
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("flags:", 0) != 0) continue;
      if ((std::stoul(line.substr(6), nullptr, 8) & kCloseOnExec) == 0) {
        std::error_code link_ec;
        found.push_back(fd + " -> " +
                        std::filesystem::read_symlink(proc / "fd" / fd, link_ec).string());
      }
      break;
    }
  }
  return found;
}

// Those of the program's own: descriptors this test inherited from its runner
// and passed on to the program are left out, and so is the program's own
// memory map, which the sanitizers' runtimes open now and then (without
// close-on-exec) for a moment to read.
std::vector<std::string> program_inheritable_descriptors(pid_t pid) {
  const std::vector<std::string> runner = inheritable_descriptors(::getpid());
  const std::string maps = " -> /proc/" + std::to_string(pid) + "/maps";
  std::vector<std::string> own;
  for (std::string& fd : inheritable_descriptors(pid)) {
    const bool reading_maps =
        fd.size() >= maps.size() && fd.compare(fd.size() - maps.size(), maps.size(), maps) == 0;
    if (!reading_maps && std::find(runner.begin(), runner.end(), fd) == runner.end())
      own.push_back(std::move(fd));
  }
  return own;
}

json windows_of(ShellClient& page) {
  auto response = page.http(boost::beast::http::verb::get, "/__brelvo/windows");
  EXPECT_EQ(response.result_int(), 200);
  return json::parse(response.body());
}

json window_record(const json& windows, const std::string& label) {
  for (const json& record : windows["windows"])
    if (record["label"] == label) return record;
  return nullptr;
}

TEST(DesktopProgram, StartsServesCommandsAndExitsOnSigterm) {
  Desktop app;
  ASSERT_TRUE(app.child().started());
  auto page = app.page();
  // Without a display the address is printed, once the event loop runs.
  EXPECT_TRUE(testing::poll_until(
      [&] { return app.stdout_text().find("/__brelvo/open?token=") != std::string::npos; },
      "the printed address"));

  // The start-up task brings the listener up on its port.
  json status;
  testing::poll_until(
      [&] {
        auto answer = page->invoke("proxy_status");
        if (!answer.ok) return false;
        status = json::parse(answer.text);
        return status["running"] == true;
      },
      "the listener to start");
  EXPECT_EQ(status["port"], app.proxy_port());
  EXPECT_EQ(page->invoke("get_flo").text, "Command get_flo not found");

  // Language and menu.
  EXPECT_EQ(windows_of(*page)["menuLanguage"], "en");
  ASSERT_TRUE(page->invoke("set_application_language", {{"locale", "ZH-cn"}}).ok);
  const json windows = windows_of(*page);
  EXPECT_EQ(windows["menuLanguage"], "zh-CN");
  EXPECT_EQ(windows["menu"][1]["title"], "文件");

  // Closing the main window minimizes it; a second launch brings it back.
  auto closed = page->http(boost::beast::http::verb::post, "/__brelvo/window/main/close");
  EXPECT_EQ(closed.result_int(), 204);
  // The close request is handled on the main thread, after the answer.
  EXPECT_TRUE(testing::poll_until(
      [&] { return window_record(windows_of(*page), "main")["minimized"] == true; },
      "the main window to minimize"));
  ChildProgram second(kProgram, app.env());
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(testing::poll_until(
      [&] { return window_record(windows_of(*page), "main")["minimized"] == false; },
      "the main window to come back"));
  const json main = window_record(windows_of(*page), "main");
  EXPECT_EQ(main["minimized"], false);
  EXPECT_EQ(main["visible"], true);
  EXPECT_EQ(main["focused"], true);

  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(), 0);
  EXPECT_EQ(app.log_events(),
            (std::vector<std::string>{"startup", "startup-restore", "listener-started",
                                      "automatic-enable-skipped", "exit", "exit"}));
  EXPECT_FALSE(std::filesystem::exists(app.state_dir() / "shell.json"));
}

std::string fetch_through(std::uint16_t proxy_port, std::uint16_t upstream_port) {
  auto fetched = platform::run_process(
      "/usr/bin/curl",
      {"-sS", "--max-time", "20", "-x", "http://127.0.0.1:" + std::to_string(proxy_port),
       "http://127.0.0.1:" + std::to_string(upstream_port) + "/after"});
  if (!fetched) return "curl: " + fetched.error();
  return fetched->stdout_bytes + fetched->stderr_bytes;
}

// A relaunch replaces the program in the same process: nothing of the old one
// (the proxy's listening socket above all) may survive into the new one, or
// the new listener finds its port taken and clients hang on the old socket.
TEST(DesktopProgram, RelaunchKeepsTheProxyServing) {
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  Desktop app;
  auto page = app.page();
  testing::poll_until(
      [&] { return json::parse(page->invoke("proxy_status").text)["running"] == true; },
      "the listener to start");
  EXPECT_EQ(fetch_through(app.proxy_port(), upstream.port()), "hello");
  EXPECT_EQ(program_inheritable_descriptors(app.child().pid()), std::vector<std::string>{});

  const std::string old_token = app.state().token;
  auto settings = app.page("settings");
  EXPECT_EQ(settings->shell_op("process.relaunch").text, "null");
  // The same process runs the program again, with a new interface server.
  std::optional<shell::StateFile> relaunched;
  ASSERT_TRUE(testing::poll_until(
      [&] {
        auto read = shell::read_state_file(app.state_dir());
        if (read && read->token != old_token) relaunched = read.value();
        return relaunched.has_value() || app.child().exited();
      },
      "the relaunched program's state file"));
  ASSERT_TRUE(relaunched.has_value()) << app.stdout_text();
  EXPECT_EQ(relaunched->pid, app.child().pid());
  auto again = ShellClient::open(relaunched->port, relaunched->token, "main");
  json status;
  ASSERT_TRUE(testing::poll_until(
      [&] {
        auto answer = again->invoke("proxy_status");
        if (!answer.ok) return false;
        status = json::parse(answer.text);
        return status["running"] == true;
      },
      "the relaunched listener"));
  EXPECT_EQ(status["running"], true) << status.dump();
  EXPECT_EQ(status["port"], app.proxy_port());

  EXPECT_EQ(fetch_through(app.proxy_port(), upstream.port()), "hello");
  // Both requests are in the store, the one before and the one after.
  EXPECT_TRUE(testing::poll_until(
      [&] { return json::parse(again->invoke("proxy_status").text)["captured"] == 2; },
      "both requests in the store"));
  EXPECT_EQ(program_inheritable_descriptors(app.child().pid()), std::vector<std::string>{});

  app.child().signal(SIGTERM);
  EXPECT_EQ(app.child().wait_exit(), 0);
}

// Quit (the menu's item, as the native menu and its shortcut choose it),
// SIGTERM and SIGINT in the middle of a load end the program the same
// clean way: no more connections taken, every answer a client received
// whole has its flow, no journal is left to recover, and the status is 0.
TEST(DesktopProgram, EveryWayOutLosesNoAnsweredFlow) {
  struct Case {
    const char* name;
    int signal_number;  // 0: Quit from the menu
  };
  const Case cases[] = {{"quit", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop app;
    auto page = app.page();
    ASSERT_TRUE(testing::poll_until(
        [&] {
          auto answer = page->invoke("proxy_status");
          return answer.ok && json::parse(answer.text)["running"] == true;
        },
        "the listener to start"));
    std::set<std::string> answered;
    {
      testing::LoadThroughProxy load(app.proxy_port(), 96, 1024 * 1024);
      ASSERT_TRUE(load.wait_answers(300));
      if (c.signal_number == 0) {
        EXPECT_EQ(page->http(boost::beast::http::verb::post, "/__brelvo/menu", R"({"role":"quit"})")
                      .result_int(),
                  204);
      } else {
        app.child().signal(c.signal_number);
      }
      EXPECT_EQ(app.child().wait_exit(), 0);
      EXPECT_TRUE(load.wait_clients_ended());
      answered = load.answered();
    }
    EXPECT_GE(answered.size(), 300u);
    EXPECT_EQ(testing::leftover_journals(app.database()), std::vector<std::string>{});
    const auto stored = testing::read_stored_flows(app.database());
    EXPECT_EQ(stored.integrity, "ok");
    EXPECT_EQ(testing::lost_flows(answered, stored.paths), std::vector<std::string>{});
  }
}

TEST(DesktopProgram, AHeadlessPortThatIsNotUnicodeStartsTheDesktop) {
  Desktop app("\xff\xfe");
  auto page = app.page();
  EXPECT_TRUE(page->invoke("proxy_status").ok);
  app.child().signal(SIGINT);
  EXPECT_EQ(app.child().wait_exit(), 0);
}

TEST(DesktopProgram, LiveServerSentEventsReachThePages) {
  Upstream upstream(Upstream::answer(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 24\r\n\r\n"
      "event: ping\ndata: one\n\n"));
  Desktop app;
  auto page = app.page();
  auto settings = app.page("settings");
  testing::poll_until(
      [&] { return json::parse(page->invoke("proxy_status").text)["running"] == true; },
      "the listener to start");

  auto fetched = platform::run_process(
      "/usr/bin/curl",
      {"-sS", "--max-time", "20", "-x", "http://127.0.0.1:" + std::to_string(app.proxy_port()),
       "http://127.0.0.1:" + std::to_string(upstream.port()) + "/events"});
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->stdout_bytes, "event: ping\ndata: one\n\n");

  const json first = page->next_event("sse-live");
  EXPECT_EQ(first["method"], "GET");
  EXPECT_EQ(first["events"], json::array());
  const json second = page->next_event("sse-live");
  ASSERT_EQ(second["events"].size(), 1u);
  EXPECT_EQ(second["events"][0]["data"], "one");
  EXPECT_EQ(page->next_event("sse-live")["done"], true);
  // Every window gets them.
  EXPECT_EQ(settings->next_event("sse-live")["flowId"], first["flowId"]);
}

}  // namespace
}  // namespace brelvo::engine_test
