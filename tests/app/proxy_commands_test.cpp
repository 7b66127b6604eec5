// The commands that start and stop capture and drive the system proxy, with
// a real listener on loopback and a scripted system-proxy client.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/commands/proxy_commands.h"
#include "support/desktop_fixture.h"
#include "support/wait.h"

namespace brelvo::app {
namespace {

using nlohmann::json;
using testing::DesktopFixture;

json status_of(Desktop& desktop) { return json::parse(proxy_status(desktop)); }

// A port that another socket holds for the life of this object.
struct BusyPort {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder{io, {boost::asio::ip::address_v4::any(), 0}};
  std::uint16_t port() const { return holder.local_endpoint().port(); }
};

bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

TEST(ProxyCommands, StartReportsTheBoundPortAndASecondStartChangesNothing) {
  DesktopFixture f;
  EXPECT_EQ(proxy_status(*f.desktop),
            R"({"running":false,"host":"0.0.0.0","port":9090,"captured":0})");

  ASSERT_TRUE(f.run(start_proxy(f.desktop, 0)).ok());
  const json status = status_of(*f.desktop);
  EXPECT_TRUE(status["running"]);
  const auto port = status["port"].get<std::uint16_t>();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(accepts(port));

  BusyPort other;
  ASSERT_TRUE(f.run(start_proxy(f.desktop, other.port())).ok());
  EXPECT_EQ(status_of(*f.desktop)["port"], port);
  EXPECT_EQ(f.records(),
            (std::vector<json>{
                {"info", "proxy", "listener-started", {{"host", "0.0.0.0"}, {"port", port}}}}));
}

TEST(ProxyCommands, StartOnABusyPortFailsAndChangesNothing) {
  DesktopFixture f;
  BusyPort busy;
  auto started = f.run(start_proxy(f.desktop, busy.port()));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(
      started.error().rfind("Unable to listen on 0.0.0.0:" + std::to_string(busy.port()) + ": ", 0),
      0u)
      << started.error();
  EXPECT_EQ(proxy_status(*f.desktop),
            R"({"running":false,"host":"0.0.0.0","port":9090,"captured":0})");
  EXPECT_TRUE(f.records().empty());
}

TEST(ProxyCommands, StopRestoresReleasesAndClosesTheListener) {
  DesktopFixture f;
  // With no listener the stop still restores and records the port.
  ASSERT_TRUE(f.run(stop_proxy(f.desktop)).ok());
  EXPECT_EQ(f.system_proxy->calls(), std::vector<std::string>{"restore"});

  ASSERT_TRUE(f.run(start_proxy(f.desktop, 0)).ok());
  const auto port = status_of(*f.desktop)["port"].get<std::uint16_t>();
  ASSERT_TRUE(f.run(stop_proxy(f.desktop)).ok());
  const json status = status_of(*f.desktop);
  EXPECT_FALSE(status["running"]);
  EXPECT_EQ(status["port"], port);
  EXPECT_FALSE(accepts(port));
  const auto records = f.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (json{"info", "proxy", "listener-stopped", {{"port", 9090}}}));
  EXPECT_EQ(records[2], (json{"info", "proxy", "listener-stopped", {{"port", port}}}));

  // And it starts again.
  ASSERT_TRUE(f.run(start_proxy(f.desktop, 0)).ok());
  EXPECT_TRUE(status_of(*f.desktop)["running"]);
}

TEST(ProxyCommands, AFailedRestoreLeavesCaptureRunning) {
  DesktopFixture f;
  ASSERT_TRUE(f.run(start_proxy(f.desktop, 0)).ok());
  f.system_proxy->restore_result = Error{"helper refused"};
  auto stopped = f.run(stop_proxy(f.desktop));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "helper refused");
  EXPECT_TRUE(status_of(*f.desktop)["running"]);
  EXPECT_EQ(f.records().size(), 1u);  // listener-started only

  f.system_proxy->restore_result = {};
  f.system_proxy->throws = true;
  stopped = f.run(stop_proxy(f.desktop));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "blocking task failed: helper crashed");
  EXPECT_TRUE(status_of(*f.desktop)["running"]);
}

TEST(ProxyCommands, EnableNeedsCaptureAndUsesTheListenersPort) {
  DesktopFixture f;
  auto enabled = f.run(enable_system_proxy(f.desktop));
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "Start capture before enabling the system proxy");
  EXPECT_TRUE(f.system_proxy->calls().empty());

  ASSERT_TRUE(f.run(start_proxy(f.desktop, 0)).ok());
  const auto port = status_of(*f.desktop)["port"].get<std::uint16_t>();
  ASSERT_TRUE(f.run(enable_system_proxy(f.desktop)).ok());
  f.system_proxy->enable_result = Error{"系统代理操作超时。原始配置备份会保留用于恢复。"};
  enabled = f.run(enable_system_proxy(f.desktop));
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "系统代理操作超时。原始配置备份会保留用于恢复。");
  EXPECT_EQ(f.system_proxy->calls(),
            (std::vector<std::string>{"enable 127.0.0.1:" + std::to_string(port),
                                      "enable 127.0.0.1:" + std::to_string(port)}));
  const auto records = f.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], (json{"info", "system-proxy", "enabled", {{"port", port}}}));
  EXPECT_EQ(records[2], (json{"error",
                              "system-proxy",
                              "enable-failed",
                              {{"error", "系统代理操作超时。原始配置备份会保留用于恢复。"}}}));
}

// A stop that is under way and an enable must not interleave: the enable
// would point the system at a listener that is closing.
TEST(ProxyCommands, EnableWaitsForAStopUnderWayAndThenRefuses) {
  DesktopFixture f;
  ASSERT_TRUE(f.run(start_proxy(f.desktop, 0)).ok());
  f.system_proxy->hold();
  auto stopping = f.start(stop_proxy(f.desktop));
  ASSERT_TRUE(f.system_proxy->wait_calls(1));  // the stop's restore is running
  auto enabling = f.start(enable_system_proxy(f.desktop));
  EXPECT_EQ(enabling.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  f.system_proxy->release();
  EXPECT_TRUE(testing::get_within(stopping, "the stop").ok());
  auto enabled = testing::get_within(enabling, "the enable");
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "Start capture before enabling the system proxy");
  EXPECT_EQ(f.system_proxy->calls(), std::vector<std::string>{"restore"});
}

TEST(ProxyCommands, RestoreStatusSettingsAndPreference) {
  DesktopFixture f;
  ASSERT_TRUE(f.run(restore_system_proxy(f.desktop)).ok());
  f.system_proxy->restore_result = Error{"no helper"};
  auto restored = f.run(restore_system_proxy(f.desktop));
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), "no helper");

  auto status = f.run(system_proxy_helper_status(f.desktop));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value(), (json{{"status", "ready"}}));
  EXPECT_TRUE(f.run(open_system_proxy_helper_settings(f.desktop)).ok());

  ASSERT_TRUE(set_auto_system_proxy(*f.desktop, false).ok());
  EXPECT_EQ(f.desktop->state.store->auto_system_proxy_preference(), false);
  EXPECT_EQ(f.records(), (std::vector<json>{
                             {"info", "system-proxy", "restored", json::object()},
                             {"error", "system-proxy", "restore-failed", {{"error", "no helper"}}},
                             {"info", "system-proxy", "preference-changed", {{"enabled", false}}},
                         }));

  // A job that fails is answered with its text and records nothing.
  f.system_proxy->throws = true;
  restored = f.run(restore_system_proxy(f.desktop));
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), "blocking task failed: helper crashed");
  EXPECT_EQ(f.records().size(), 3u);
}

}  // namespace
}  // namespace brelvo::app
