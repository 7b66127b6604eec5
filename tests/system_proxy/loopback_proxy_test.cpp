// Reading the user's proxy settings for a loopback proxy, with a stand-in
// gsettings program and helper store file, and the restore of an earlier
// edition's backup through the real bridge when the helper is not installed.
#include "system_proxy/loopback_proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/file_write.h"
#include "support/temp_dir.h"
#include "system_proxy/bridge.h"
#include "system_proxy/helper_client.h"
#include "system_proxy/texts.h"

namespace brelvo::system_proxy {
namespace {

using testing::TempDir;

// A gsettings stand-in that prints `listing` for "list-recursively
// org.gnome.system.proxy" (any other call fails), or ends with status 1.
std::string fake_gsettings(const TempDir& dir, const std::optional<std::string>& listing) {
  const auto path = dir.path() / "gsettings";
  std::string script = "#!/bin/sh\n";
  if (listing) {
    script += "[ \"$1 $2\" = 'list-recursively org.gnome.system.proxy' ] || exit 2\ncat <<'END'\n" +
              *listing + "END\n";
  } else {
    script += "echo 'no session bus' >&2\nexit 1\n";
  }
  EXPECT_TRUE(platform::write_file_atomic(path, script));
  ::chmod(path.c_str(), 0700);
  return path.string();
}

std::string gnome(const std::string& mode, const std::string& http_host,
                  const std::string& https_host) {
  return "org.gnome.system.proxy autoconfig-url ''\n"
         "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', '::1']\n"
         "org.gnome.system.proxy mode '" +
         mode +
         "'\n"
         "org.gnome.system.proxy.http host '" +
         http_host +
         "'\n"
         "org.gnome.system.proxy.http port 9090\n"
         "org.gnome.system.proxy.https host '" +
         https_host +
         "'\n"
         "org.gnome.system.proxy.https port 9090\n"
         "org.gnome.system.proxy.socks host '127.0.0.1'\n";
}

std::string store(const std::string& proxies) {
  return R"({"services":[{"id":"B","name":"Wired","enabled":true},)"
         R"({"id":"A","name":"Wi-Fi","enabled":true,"proxies":)" +
         proxies + "}]}";
}

TEST(LoopbackProxy, ReadsGnomeAndTheHelperStore) {
  struct Case {
    const char* what;
    std::optional<std::string> listing;  // none: gsettings fails
    std::optional<std::string> store;    // none: no file
    bool no_loopback;
  };
  const Case cases[] = {
      {"gnome manual http on 127.0.0.1", gnome("manual", "127.0.0.1", ""), std::nullopt, false},
      {"gnome manual https on LocalHost", gnome("manual", "corp", "LocalHost"), std::nullopt,
       false},
      {"gnome manual http on ::1", gnome("manual", "::1", ""), std::nullopt, false},
      {"gnome manual elsewhere", gnome("manual", "corp.example", "10.0.0.1"), std::nullopt, true},
      {"gnome off with a loopback host left", gnome("none", "127.0.0.1", "127.0.0.1"), std::nullopt,
       true},
      {"gnome socks on loopback only", gnome("manual", "", ""), std::nullopt, true},
      {"gsettings fails", std::nullopt, std::nullopt, true},
      {"store http on 127.0.0.1", gnome("none", "", ""),
       store(R"({"HTTPEnable":1,"HTTPProxy":"127.0.0.1","HTTPPort":9090})"), false},
      {"store https on localhost", gnome("none", "", ""),
       store(R"({"HTTPSEnable":true,"HTTPSProxy":"localhost","HTTPSPort":9090})"), false},
      {"store loopback but off", gnome("none", "", ""),
       store(R"({"HTTPEnable":0,"HTTPProxy":"127.0.0.1","HTTPPort":9090})"), true},
      {"store elsewhere", gnome("none", "", ""),
       store(R"({"HTTPEnable":1,"HTTPProxy":"10.0.0.1","HTTPPort":3128})"), true},
      {"store without proxies", gnome("none", "", ""), store("null"), true},
      {"store not JSON", gnome("none", "", ""), std::string("{"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ProxySettingsSources sources;
    sources.gsettings = fake_gsettings(dir, c.listing);
    sources.helper_store = dir.path() / "network-services.running.json";
    if (c.store) {
      ASSERT_TRUE(platform::write_file_atomic(sources.helper_store, *c.store));
    }
    EXPECT_EQ(no_loopback_proxy(sources), c.no_loopback);
  }
  TempDir dir;
  EXPECT_TRUE(no_loopback_proxy({(dir.path() / "missing").string(), dir.path() / "missing.json"}));
}

const std::string kBackup =
    R"({"services":[{"bypass_domains":[],"name":"Wi-Fi","secure_web":{"enabled":false,"port":0,)"
    R"("server":""},"web":{"enabled":true,"port":3128,"server":"10.0.0.1"}}]})";

// An earlier edition's backup and no helper: stopping waits for the helper
// (the backup kept) while no loopback proxy is set, and is refused while one
// is, since only the helper can take the setting back.
TEST(LoopbackProxy, RestoreOfAnOlderBackupWaitsForTheHelperWhenNoLoopbackProxyIsSet) {
  for (const bool loopback_set : {false, true}) {
    SCOPED_TRACE(loopback_set);
    TempDir dir;
    ProxySettingsSources sources;
    sources.gsettings =
        fake_gsettings(dir, gnome("manual", loopback_set ? "127.0.0.1" : "corp.example", ""));
    sources.helper_store = dir.path() / "absent.json";
    BridgeConfig config;
    config.endpoint = {dir.path() / "run" / "helper.sock", ::getuid()};
    config.unit_root = dir.path() / "units";  // no unit: the helper is not installed
    config.no_loopback_proxy = [sources] { return no_loopback_proxy(sources); };
    auto bridge = std::make_shared<Bridge>(config);
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    ASSERT_TRUE(platform::write_file_atomic(data / kLegacyBackupFile, kBackup));
    auto client =
        helper_client({[bridge](const std::string& text) { return bridge->request(text); }, data,
                       std::make_shared<OperationLock>()});

    auto restored = client->restore();
    if (loopback_set) {
      ASSERT_FALSE(restored.ok());
      EXPECT_EQ(restored.error(), texts::kHelperUnavailable);
    } else {
      EXPECT_TRUE(restored.ok()) << restored.error();
    }
    // Kept either way, for the helper to take over once it is installed.
    EXPECT_TRUE(std::filesystem::exists(data / kLegacyBackupFile));
  }
}

}  // namespace
}  // namespace brelvo::system_proxy
