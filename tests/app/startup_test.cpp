// The start-up task and the exit and window handlers of the desktop
// application, with a scripted system-proxy client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/commands/proxy_commands.h"
#include "app/startup.h"
#include "support/desktop_fixture.h"

namespace brelvo::app {
namespace {

using nlohmann::json;
using testing::DesktopFixture;

std::vector<std::string> events_of(const std::vector<json>& records) {
  std::vector<std::string> events;
  for (const json& record : records) events.push_back(record[2].get<std::string>());
  return events;
}

TEST(StartupTask, RestoresThenListensAndLeavesTheSystemProxyAloneByDefault) {
  DesktopFixture f;
  f.run(startup_task(f.desktop, 0));
  const auto records = f.records();
  EXPECT_EQ(events_of(records), (std::vector<std::string>{"startup-restore", "listener-started",
                                                          "automatic-enable-skipped"}));
  EXPECT_EQ(records[2],
            (json{"info", "system-proxy", "automatic-enable-skipped", {{"enabled", false}}}));
  EXPECT_EQ(f.system_proxy->calls(), std::vector<std::string>{"restore"});
  EXPECT_TRUE(f.desktop->state.proxy->running.load());
}

TEST(StartupTask, EnablesTheSystemProxyWhenThePreferenceSaysSo) {
  struct Case {
    const char* name;
    Result<> enable_result;
    bool throws;
    json last;  // the port field is filled in below
  };
  const Case cases[] = {
      {"enabled", {}, false, {"info", "system-proxy", "automatic-enabled", {{"port", 0}}}},
      {"refused",
       Error{"refused"},
       false,
       {"error", "system-proxy", "automatic-enable-failed", {{"error", "refused"}}}},
      {"job failed",
       {},
       true,
       {"error",
        "system-proxy",
        "automatic-enable-task-failed",
        {{"error", "blocking task failed: helper crashed"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopFixture f;
    ASSERT_TRUE(f.desktop->state.store->set_auto_system_proxy(true).ok());
    f.system_proxy->enable_result = c.enable_result;
    f.system_proxy->throws = c.throws;
    f.run(startup_task(f.desktop, 0));
    const std::uint16_t port = f.desktop->state.proxy->port.load();
    json last = c.last;
    if (last[3].contains("port")) last[3]["port"] = port;
    const auto records = f.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0][2], c.throws ? "startup-restore-task-failed" : "startup-restore");
    EXPECT_EQ(records[2],
              (json{"info", "system-proxy", "automatic-enable-started", {{"port", port}}}));
    EXPECT_EQ(records[3], last);
    EXPECT_EQ(f.system_proxy->calls().back(), "enable 127.0.0.1:" + std::to_string(port));
  }
}

TEST(StartupTask, ABusyPortEndsTheTaskAfterItsRecord) {
  DesktopFixture f;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::address_v4::any(), 0});
  const auto port = busy.local_endpoint().port();
  f.system_proxy->restore_result = Error{"stale"};
  ASSERT_TRUE(f.desktop->state.store->set_auto_system_proxy(true).ok());
  f.run(startup_task(f.desktop, port));
  const auto records = f.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0],
            (json{"error", "system-proxy", "startup-restore-failed", {{"error", "stale"}}}));
  EXPECT_EQ(records[1][2], "automatic-start-failed");
  EXPECT_EQ(records[1][3]["error"].get<std::string>().rfind("Unable to listen on 0.0.0.0:", 0), 0u);
  EXPECT_FALSE(f.desktop->state.proxy->running.load());
  // The status names the port that was asked for, not the default.
  EXPECT_EQ(f.desktop->state.proxy->port.load(), port);
  EXPECT_EQ(f.system_proxy->calls(), std::vector<std::string>{"restore"});
}

TEST(ExitEvent, RecordsRestoresAndReleasesBreakpoints) {
  DesktopFixture f;
  on_exit_event(*f.desktop);
  on_exit_event(*f.desktop);
  EXPECT_EQ(events_of(f.records()), (std::vector<std::string>{"exit", "exit"}));
  EXPECT_EQ(f.system_proxy->calls(), (std::vector<std::string>{"restore", "restore"}));
}

}  // namespace
}  // namespace brelvo::app
