#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "support/temp_dir.h"
#include "system_proxy/helper_client.h"
#include "system_proxy/legacy_snapshot.h"
#include "system_proxy/texts.h"

namespace brelvo::system_proxy {
namespace {

using testing::TempDir;

const std::string kBackup =
    R"({"services":[{"bypass_domains":[],"name":"Wi-Fi","secure_web":{"enabled":false,"port":0,)"
    R"("server":""},"web":{"enabled":true,"port":3128,"server":"10.0.0.1"}}]})";
const std::string kReady = R"({"status":"ready"})";
const std::string kActive = R"({"active":1,"version":1})";

// Answers bridge requests from a list the test gives (then "{}"), and keeps
// every request text.
struct ScriptedBridge {
  std::deque<std::string> replies;
  std::vector<std::string> requests;
  bool throws = false;

  BridgeCall call() {
    return [this](const std::string& text) {
      requests.push_back(text);
      if (throws) throw std::runtime_error("bridge broke");
      if (replies.empty()) return std::string("{}");
      std::string reply = replies.front();
      replies.pop_front();
      return reply;
    };
  }
};

struct ClientSetup {
  TempDir dir;
  ScriptedBridge bridge;
  std::shared_ptr<Client> client;
  std::filesystem::path marker = dir.path() / kSessionMarkerFile;
  std::filesystem::path backup = dir.path() / kLegacyBackupFile;

  explicit ClientSetup(std::shared_ptr<OperationLock> lock = std::make_shared<OperationLock>()) {
    client = helper_client({bridge.call(), dir.path(), std::move(lock)});
  }
  void write_marker() { ASSERT_TRUE(platform::write_file_atomic(marker, "1")); }
  void write_backup(const std::string& text = kBackup) {
    ASSERT_TRUE(platform::write_file_atomic(backup, text));
  }
  bool has_marker() const { return std::filesystem::exists(marker); }
  bool has_backup() const { return std::filesystem::exists(backup); }
};

TEST(SystemProxyClient, EnableAcceptsOnlyTheLoopbackListener) {
  struct Case {
    std::string_view host;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"localhost", 9090}, Case{"127.0.0.1", 0}, Case{"::1", 9090},
                        Case{"127.0.0.1 ", 9090}, Case{"0.0.0.0", 9090}, Case{"", 1}}) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    ClientSetup setup;
    auto enabled = setup.client->enable(c.host, c.port);
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error(), texts::kInvalidListener);
    EXPECT_TRUE(setup.bridge.requests.empty());
    EXPECT_TRUE(std::filesystem::is_empty(setup.dir.path()));
  }
  for (std::uint16_t port : {std::uint16_t{1}, std::uint16_t{65535}}) {
    SCOPED_TRACE(port);
    ClientSetup setup;
    setup.bridge.replies = {kReady, kActive};
    ASSERT_TRUE(setup.client->enable("127.0.0.1", port).ok());
    EXPECT_EQ(setup.bridge.requests.back(), R"({"legacy":null,"operation":"enable","port":)" +
                                                std::to_string(port) + R"(,"version":1})");
  }
}

TEST(SystemProxyClient, EnableWritesTheMarkerAndHandsTheBackupOver) {
  ClientSetup setup;
  // Keys out of order and one unknown: the request carries the record as read.
  setup.write_backup(
      R"({"extra":1,"services":[{"web":{"server":"10.0.0.1","port":3128,"enabled":true},)"
      R"("name":"Wi-Fi","bypass_domains":[],"secure_web":{"server":"","enabled":false,"port":0}}]})");
  setup.bridge.replies = {kReady, kActive};
  ASSERT_TRUE(setup.client->enable("127.0.0.1", 9090).ok());
  EXPECT_EQ(setup.bridge.requests,
            (std::vector<std::string>{
                R"({"operation":"prepare"})",
                R"({"legacy":)" + kBackup + R"(,"operation":"enable","port":9090,"version":1})"}));
  EXPECT_EQ(platform::read_file(setup.marker).value(), "1");
  struct stat st;
  ASSERT_EQ(::stat(setup.marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(setup.has_backup());
}

TEST(SystemProxyClient, AFailedEnableLeavesTheFilesForTheNextRestore) {
  struct Case {
    const char* name;
    std::deque<std::string> replies;
    std::size_t requests;
    bool marker;
  };
  const Case cases[] = {
      {"prepare refused", {R"({"error":"not approved"})"}, 1, false},
      {"enable refused", {kReady, R"({"error":"not approved"})"}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientSetup setup;
    setup.write_backup();
    setup.bridge.replies = c.replies;
    auto enabled = setup.client->enable("127.0.0.1", 9090);
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error(), "not approved");
    EXPECT_EQ(setup.bridge.requests.size(), c.requests);
    EXPECT_EQ(setup.has_marker(), c.marker);
    EXPECT_TRUE(setup.has_backup());
  }
}

TEST(SystemProxyClient, RestoreSendsWhatTheFilesSay) {
  struct Case {
    bool marker;
    bool backup;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {false, false, {}},
      {true, false, {R"({"legacy":null,"legacyOnly":false,"operation":"restore","version":1})"}},
      {false,
       true,
       {R"({"legacy":)" + kBackup + R"(,"legacyOnly":true,"operation":"restore","version":1})"}},
      {true,
       true,
       {R"({"legacy":)" + kBackup + R"(,"legacyOnly":false,"operation":"restore","version":1})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.marker) + std::to_string(c.backup));
    ClientSetup setup;
    if (c.marker) setup.write_marker();
    if (c.backup) setup.write_backup();
    setup.bridge.replies = {R"({"active":0,"version":1})"};
    ASSERT_TRUE(setup.client->restore().ok());
    EXPECT_EQ(setup.bridge.requests, c.requests);
    EXPECT_FALSE(setup.has_marker());
    EXPECT_FALSE(setup.has_backup());
  }
}

TEST(SystemProxyClient, RestoreKeepsBothFilesWhenDeferredOrRefused) {
  struct Case {
    std::string reply;
    bool ok;
  };
  for (const Case& c :
       {Case{R"({"recoveryDeferred":true})", true}, Case{R"({"error":"helper gone"})", false}}) {
    SCOPED_TRACE(c.reply);
    ClientSetup setup;
    setup.write_marker();
    setup.write_backup();
    setup.bridge.replies = {c.reply};
    auto restored = setup.client->restore();
    EXPECT_EQ(restored.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(restored.error(), "helper gone");
    }
    EXPECT_TRUE(setup.has_marker());
    EXPECT_TRUE(setup.has_backup());
  }
}

TEST(SystemProxyClient, AnUnreadableBackupStopsBothOperations) {
  const std::string broken = R"({"services":[{"name":"Wi-Fi"}]})";
  const std::string reader_text = parse_legacy_snapshot(broken).error();
  ClientSetup setup;
  setup.write_marker();
  setup.write_backup(broken);
  auto enabled = setup.client->enable("127.0.0.1", 9090);
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), std::string(texts::kBackupUnreadablePrefix) + reader_text);
  auto restored = setup.client->restore();
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error(), reader_text);
  EXPECT_TRUE(setup.bridge.requests.empty());
  EXPECT_TRUE(setup.has_marker());
  EXPECT_TRUE(setup.has_backup());
}

TEST(SystemProxyClient, MapsTheBridgeReply) {
  struct Case {
    std::string reply;
    bool ok;
    std::string error;  // empty: any reader text
  };
  const Case cases[] = {
      {kReady, true, ""},
      {R"({"status":"requiresApproval","error":7})", true, ""},
      {R"({"error":"系统代理助手连接失败：gone"})", false, "系统代理助手连接失败：gone"},
      {"", false, std::string(texts::kNoReply)},
      {"{\"status\":", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ClientSetup setup;
    setup.bridge.replies = {c.reply};
    auto status = setup.client->status();
    EXPECT_EQ(setup.bridge.requests, std::vector<std::string>{R"({"operation":"status"})"});
    ASSERT_EQ(status.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(status.value(), nlohmann::json::parse(c.reply));
    } else if (!c.error.empty()) {
      EXPECT_EQ(status.error(), c.error);
    } else {
      EXPECT_FALSE(status.error().empty());
    }
  }
  ClientSetup setup;
  setup.bridge.replies = {R"({"error":"no opener"})"};
  auto opened = setup.client->open_settings();
  EXPECT_EQ(setup.bridge.requests, std::vector<std::string>{R"({"operation":"openSettings"})"});
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no opener");
}

TEST(SystemProxyClient, AnOperationThatThrowsBreaksTheLock) {
  auto lock = std::make_shared<OperationLock>();
  ClientSetup setup(lock);
  setup.bridge.throws = true;
  EXPECT_THROW((void)setup.client->status(), std::runtime_error);
  setup.bridge.throws = false;
  auto status = setup.client->status();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), texts::kLockBroken);
  ClientSetup other(std::make_shared<OperationLock>());
  EXPECT_TRUE(other.client->status().ok());
}

}  // namespace
}  // namespace brelvo::system_proxy
