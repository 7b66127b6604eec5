#include "system_proxy/bridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/file_write.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system_proxy/seqpacket_peer.h"
#include "system_proxy/settings_page.h"
#include "system_proxy/texts.h"

namespace brelvo::system_proxy {
namespace {

using nlohmann::json;
using testing::close_connection;
using testing::reply_with;
using testing::SeqpacketPeer;
using testing::stay_silent;
using testing::TempDir;

const std::string kEnable = R"({"legacy":null,"operation":"enable","port":9090,"version":1})";
const std::string kRestore =
    R"({"legacy":null,"legacyOnly":false,"operation":"restore","version":1})";
const std::string kActive = R"({"active":1,"version":1})";

void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "[Socket]\n";
}

// A unit tree and a socket directory of the test's own, owned by the
// running user: the endpoint expects that user as the helper's.
struct BridgeSetup {
  TempDir dir;
  std::filesystem::path units = dir.path() / "units";
  std::filesystem::path run = dir.path() / "run";
  std::filesystem::path socket = run / "helper.sock";

  BridgeSetup() {
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0755);
    std::filesystem::create_directories(units);
  }
  void install(bool enabled) {
    touch(units / kSocketUnit);
    if (enabled) touch(units / "sockets.target.wants" / kSocketUnit);
  }
  BridgeConfig config() const {
    BridgeConfig c;
    c.endpoint = {socket, ::getuid()};
    c.unit_root = units;
    c.page_dir = dir.path();
    c.app_path = "/opt/brelvo/brelvo";
    c.opener = "/nonexistent/opener";
    return c;
  }
};

json answer(Bridge& bridge, const std::string& request) {
  return json::parse(bridge.request(request));
}

json error_reply(std::string_view text) { return json{{"error", std::string(text)}}; }

TEST(BridgeService, StatusAndPrepareFollowTheSocketUnit) {
  struct Case {
    bool installed;
    bool enabled;
    std::string_view status;
    json prepared;
  };
  const Case cases[] = {
      {true, true, "ready", json{{"status", "ready"}}},
      {true, false, "requiresApproval", error_reply(texts::kAwaitingApproval)},
      {false, false, "notInstalled", error_reply(texts::kHelperMissing)},
      {false, true, "notInstalled", error_reply(texts::kHelperMissing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.enabled ? " with a wants link" : ""));
    BridgeSetup setup;
    if (c.installed) setup.install(c.enabled);
    if (!c.installed && c.enabled) touch(setup.units / "sockets.target.wants" / kSocketUnit);
    Bridge bridge(setup.config());
    EXPECT_EQ(answer(bridge, R"({"operation":"status"})"), (json{{"status", c.status}}));
    EXPECT_EQ(answer(bridge, R"({"operation":"prepare"})"), c.prepared);
  }
}

TEST(BridgeService, RefusesUnknownRequests) {
  BridgeSetup setup;
  setup.install(true);
  Bridge bridge(setup.config());
  for (const char* request : {"not json", "[]", "{}", R"({"operation":1})",
                              R"({"operation":"Status"})", R"({"operation":"stop"})", ""}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(answer(bridge, request), error_reply(texts::kUnknownOperation));
  }
}

TEST(BridgeService, EnableWaitsForApprovalWithoutContactingTheHelper) {
  BridgeSetup setup;
  setup.install(false);
  SeqpacketPeer helper(setup.socket, [](int, const std::string&) { return reply_with(kActive); });
  Bridge bridge(setup.config());
  EXPECT_EQ(answer(bridge, kEnable), error_reply(texts::kAwaitingApproval));
  EXPECT_EQ(helper.connections(), 0);
}

TEST(BridgeService, RestoreWithoutTheHelperDefersOnlyALegacyOnlyRestore) {
  struct Case {
    bool legacy_only;
    bool no_loopback_proxy;
    json want;
  };
  const Case cases[] = {
      {true, true, json{{"recoveryDeferred", true}}},
      {true, false, error_reply(texts::kHelperUnavailable)},
      {false, true, error_reply(texts::kHelperUnavailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.legacy_only) + std::to_string(c.no_loopback_proxy));
    BridgeSetup setup;
    setup.install(false);
    BridgeConfig config = setup.config();
    config.no_loopback_proxy = [&] { return c.no_loopback_proxy; };
    Bridge bridge(config);
    const json request{{"legacy", nullptr},
                       {"legacyOnly", c.legacy_only},
                       {"operation", "restore"},
                       {"version", 1}};
    EXPECT_EQ(answer(bridge, request.dump()), c.want);
  }
  // Without a way to tell, the backup is reported as waiting.
  BridgeSetup setup;
  Bridge bridge(setup.config());
  EXPECT_EQ(
      answer(bridge, R"({"legacy":null,"legacyOnly":true,"operation":"restore","version":1})"),
      error_reply(texts::kHelperUnavailable));
}

TEST(BridgeHelper, EnableKeepsTheConnectionUntilRestore) {
  BridgeSetup setup;
  setup.install(true);
  SeqpacketPeer helper(setup.socket, [](int, const std::string& request) {
    return reply_with(request.find("enable") != std::string::npos ? kActive
                                                                  : R"({"active":0,"version":1})");
  });
  Bridge bridge(setup.config());
  EXPECT_EQ(answer(bridge, kEnable), json::parse(kActive));
  EXPECT_TRUE(bridge.holds_connection());
  EXPECT_EQ(answer(bridge, kRestore), json::parse(R"({"active":0,"version":1})"));
  EXPECT_FALSE(bridge.holds_connection());
  ASSERT_TRUE(helper.wait_client_closed(1));
  EXPECT_EQ(helper.requests(), (std::vector<std::string>{kEnable, kRestore}));
  EXPECT_EQ(helper.connections(), 1);
  // A later enable opens a new lease.
  EXPECT_EQ(answer(bridge, kEnable), json::parse(kActive));
  EXPECT_EQ(helper.connections(), 2);
}

TEST(BridgeHelper, RetriesOnceWhenTheHelperClosesWithoutReply) {
  struct Case {
    int refusals;
    int connections;
    bool ok;
  };
  for (const Case& c : {Case{1, 2, true}, Case{2, 2, false}}) {
    SCOPED_TRACE(c.refusals);
    BridgeSetup setup;
    setup.install(true);
    SeqpacketPeer helper(setup.socket, [&](int connection, const std::string&) {
      return connection < c.refusals ? close_connection() : reply_with(kActive);
    });
    Bridge bridge(setup.config());
    const json reply = answer(bridge, kEnable);
    EXPECT_EQ(helper.connections(), c.connections);
    if (c.ok) {
      EXPECT_EQ(reply, json::parse(kActive));
      EXPECT_TRUE(bridge.holds_connection());
    } else {
      ASSERT_TRUE(reply.contains("error"));
      EXPECT_TRUE(reply["error"].get<std::string>().starts_with(texts::kConnectionFailedPrefix))
          << reply;
      EXPECT_FALSE(bridge.holds_connection());
    }
  }
}

TEST(BridgeHelper, ALeaseWhoseHelperWentAwayIsReplacedOnTheNextRequest) {
  BridgeSetup setup;
  setup.install(true);
  SeqpacketPeer helper(setup.socket, [](int connection, const std::string& request) {
    // The first helper ends the lease the moment a second request arrives.
    if (connection == 0 && request.find("restore") != std::string::npos) return close_connection();
    return reply_with(kActive);
  });
  Bridge bridge(setup.config());
  EXPECT_EQ(answer(bridge, kEnable), json::parse(kActive));
  EXPECT_EQ(answer(bridge, kRestore), json::parse(kActive));
  EXPECT_EQ(helper.connections(), 2);
  EXPECT_FALSE(bridge.holds_connection());
}

TEST(BridgeHelper, GivesUpAtTheDeadlineAndDropsTheConnection) {
  BridgeSetup setup;
  setup.install(true);
  SeqpacketPeer helper(setup.socket, [](int connection, const std::string&) {
    return connection == 0 ? stay_silent() : reply_with(kActive);
  });
  BridgeConfig config = setup.config();
  config.deadline = std::chrono::milliseconds(200);
  Bridge bridge(config);
  EXPECT_EQ(answer(bridge, kEnable), error_reply(texts::kTimedOut));
  EXPECT_FALSE(bridge.holds_connection());
  ASSERT_TRUE(helper.wait_client_closed(1));
  EXPECT_EQ(answer(bridge, kEnable), json::parse(kActive));
}

TEST(BridgeHelper, RefusesPacketsOver64KiB) {
  BridgeSetup setup;
  setup.install(true);
  const std::string big_reply =
      R"({"active":1,"padding":")" + std::string(kMaxPacketBytes, 'x') + R"(","version":1})";
  SeqpacketPeer helper(setup.socket,
                       [&](int, const std::string&) { return reply_with(big_reply); });
  Bridge bridge(setup.config());
  json reply = answer(bridge, kEnable);
  ASSERT_TRUE(reply.contains("error")) << reply.dump().substr(0, 100);
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with(texts::kConnectionFailedPrefix));
  EXPECT_FALSE(bridge.holds_connection());

  json request = json::parse(kEnable);
  request["legacy"] = json{{"services", std::string(kMaxPacketBytes, 'y')}};
  reply = answer(bridge, request.dump());
  ASSERT_TRUE(reply.contains("error"));
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with(texts::kConnectionFailedPrefix));
  EXPECT_EQ(helper.requests().size(), 1u);
}

TEST(BridgeHelper, AnswersTheHelpersReplyTextUnchanged) {
  BridgeSetup setup;
  setup.install(true);
  const std::string refusal = R"({"error":"另一 Brelvo 会话正在使用系统代理"})";
  SeqpacketPeer helper(setup.socket, [&](int, const std::string&) { return reply_with(refusal); });
  Bridge bridge(setup.config());
  EXPECT_EQ(answer(bridge, kEnable), json::parse(refusal));
  EXPECT_FALSE(bridge.holds_connection());
}

TEST(BridgeHelper, ChecksTheSocketAndItsPeerBeforeSending) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  const uid_t other = 65534;
  struct Case {
    const char* name;
    std::function<void(BridgeSetup&, BridgeConfig&)> spoil;
  };
  const Case cases[] = {
      {"directory writable by others",
       [](BridgeSetup& s, BridgeConfig&) { ::chmod(s.run.c_str(), 0777); }},
      {"directory writable by its group",
       [](BridgeSetup& s, BridgeConfig&) { ::chmod(s.run.c_str(), 0775); }},
      {"directory of another user",
       [&](BridgeSetup& s, BridgeConfig&) { (void)::chown(s.run.c_str(), other, other); }},
      {"socket of another user",
       [&](BridgeSetup& s, BridgeConfig&) { (void)::lchown(s.socket.c_str(), other, other); }},
      {"peer of another user",
       [&](BridgeSetup& s, BridgeConfig& c) {
         (void)::chown(s.run.c_str(), other, other);
         (void)::lchown(s.socket.c_str(), other, other);
         c.endpoint.helper_uid = other;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeSetup setup;
    setup.install(true);
    SeqpacketPeer helper(setup.socket, [](int, const std::string&) { return reply_with(kActive); });
    BridgeConfig config = setup.config();
    c.spoil(setup, config);
    Bridge bridge(config);
    const json reply = answer(bridge, kEnable);
    ASSERT_TRUE(reply.contains("error"));
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(texts::kConnectionFailedPrefix))
        << reply;
    EXPECT_TRUE(helper.requests().empty());
  }
}

TEST(BridgeHelper, ReportsAMissingHelperAsAConnectionFailure) {
  BridgeSetup setup;
  setup.install(true);
  Bridge bridge(setup.config());
  const json reply = answer(bridge, kEnable);
  ASSERT_TRUE(reply.contains("error"));
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with(texts::kConnectionFailedPrefix));
}

TEST(BridgeSettings, WritesThePageAndStartsTheOpenerWithIt) {
  BridgeSetup setup;
  setup.install(false);
  const std::filesystem::path opened = setup.dir.path() / "opened";
  const std::filesystem::path opener = setup.dir.path() / "opener";
  ASSERT_TRUE(platform::write_file_atomic(opener,
                                          "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " +
                                              opened.string() + ".tmp && mv " + opened.string() +
                                              ".tmp " + opened.string() + "\n",
                                          0700));
  BridgeConfig config = setup.config();
  config.opener = opener.string();
  Bridge bridge(config);
  EXPECT_EQ(answer(bridge, R"({"operation":"openSettings"})"), json::object());
  const std::filesystem::path page = setup.dir.path() / "system-proxy-helper.html";
  ASSERT_TRUE(
      testing::poll_until([&] { return std::filesystem::exists(opened); }, "the opener to run"));
  EXPECT_EQ(platform::read_file(opened).value(), "1|" + page.string());
  struct stat st;
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(platform::read_file(page).value(),
            settings_page_html(ServiceState::requires_approval, "/opt/brelvo/brelvo"));
}

TEST(BridgeSettings, APageThatCannotBeWrittenIsAnErrorEvenUnderAPathThatIsNotUtf8) {
  BridgeSetup setup;
  BridgeConfig config = setup.config();
  config.page_dir = setup.dir.path() / "missing\xff";
  Bridge bridge(config);
  const json reply = answer(bridge, R"({"operation":"openSettings"})");
  ASSERT_TRUE(reply.contains("error")) << reply;
  EXPECT_NE(reply["error"].get<std::string>().find("missing\xEF\xBF\xBD"), std::string::npos);
}

TEST(BridgeSettings, ThePageShowsTheCommandForTheState) {
  struct Case {
    ServiceState state;
    std::filesystem::path app;
    std::string shown;  // as it appears in the page
    std::string absent;
  };
  const Case cases[] = {
      {ServiceState::requires_approval, "/opt/brelvo/brelvo",
       "sudo systemctl enable --now dev.brelvo.desktop.proxy-helper.v2.socket", "install-helper"},
      {ServiceState::not_installed, "/opt/brelvo/brelvo",
       "sudo packaging/install-helper --app /opt/brelvo/brelvo", "<pre></pre>"},
      {ServiceState::not_installed, "/home/a b/<x>'s/brelvo",
       "sudo packaging/install-helper --app &#39;/home/a b/&lt;x&gt;&#39;\\&#39;&#39;s/brelvo&#39;",
       "<x>"},
      {ServiceState::ready, "/opt/brelvo/brelvo", "nothing is left to do", "sudo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string page = settings_page_html(c.state, c.app);
    EXPECT_NE(page.find(c.shown), std::string::npos) << page;
    EXPECT_EQ(page.find(c.absent), std::string::npos) << page;
  }
  EXPECT_EQ(install_command("/a b/it's"), R"(sudo packaging/install-helper --app '/a b/it'\''s')");
}

}  // namespace
}  // namespace brelvo::system_proxy
