// The GNOME back end against gsettings' keyfile store in a temp dir (same
// user, so no switching).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helper/child_process.h"
#include "helper/gnome_net_prefs.h"
#include "helper_fixture.h"

namespace brelvo::helper::testing {
namespace {

TEST(GVariantText, ParsesAndFormatsWhatGsettingsPrints) {
  const std::pair<std::string, json> cases[] = {
      {"'manual'", "manual"},
      {R"("it's")", "it's"},
      {R"('a\\b\'c')", "a\\b'c"},
      {R"('\u00e9\n')", "\xc3\xa9\n"},
      {"8080", 8080},
      {"-1", -1},
      {"true", true},
      {"['localhost', '127.0.0.0/8', '::1']", json({"localhost", "127.0.0.0/8", "::1"})},
      {"@as []", json::array()},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_gvariant(text), value);
    EXPECT_EQ(parse_gvariant(format_gvariant(value)), value);
  }
  for (const std::string bad : {"'open", "[1, 2]", "nothing", "8080 extra"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_gvariant(bad), std::nullopt);
  }
  EXPECT_EQ(format_gvariant("a'\x01"), R"('a\'\u0001')");
}

TEST(GnomeMapping, ModesBecomeEnableFlagsAndBack) {
  const std::string s = "org.gnome.system.proxy";
  GnomeValues manual{{s + " mode", "manual"},    {s + ".http host", "corp"},
                     {s + ".http port", 3128},   {s + ".https host", ""},
                     {s + ".https port", 0},     {s + " ignore-hosts", json({"a"})},
                     {s + " autoconfig-url", ""}};
  const ProxyConfig config = config_from_gnome(manual);
  EXPECT_EQ(config["HTTPEnable"], 1);
  EXPECT_EQ(config["HTTPProxy"], "corp");
  EXPECT_EQ(config["HTTPSEnable"], 0);
  EXPECT_EQ(config["ExceptionsList"], json({"a"}));
  EXPECT_EQ(config["ProxyAutoConfigEnable"], 0);
  auto back = gnome_from_config(config);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->at(s + " mode"), "manual");
  EXPECT_EQ(back->at(s + ".http port"), 3128);

  GnomeValues automatic{{s + " mode", "auto"}, {s + " autoconfig-url", "http://wpad/x.pac"}};
  const ProxyConfig pac = config_from_gnome(automatic);
  EXPECT_EQ(pac["ProxyAutoConfigEnable"], 1);
  EXPECT_EQ(pac["ProxyAutoDiscoveryEnable"], 0);
  EXPECT_EQ(gnome_from_config(pac)->at(s + " mode"), "auto");
  EXPECT_EQ(gnome_from_config(json::object())->at(s + " mode"), "none");

  ProxyConfig bad_port = config;
  bad_port["HTTPPort"] = 70000;
  EXPECT_FALSE(gnome_from_config(bad_port).ok());
}

class GnomeStore {
 public:
  GnomeStore() {
    config.runtime_root = dir.path() / "run";
    config.extra_env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + dir.path().string()};
    prefs = gnome_net_prefs(config);
  }
  void set(const std::string& schema, const std::string& key, const std::string& value) {
    ChildRun run;
    run.program = config.gsettings;
    run.args = {"set", schema, key, value};
    run.env = env();
    auto done = run_child(run);
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_EQ(done->status, 0) << done->err;
  }
  std::string get(const std::string& schema, const std::string& key) {
    ChildRun run;
    run.program = config.gsettings;
    run.args = {"get", schema, key};
    run.env = env();
    auto done = run_child(run);
    if (!done || done->status != 0) return "<failed>";
    std::string out = done->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string()};
    e.insert(e.end(), config.extra_env.begin(), config.extra_env.end());
    return e;
  }

  brelvo::testing::TempDir dir;
  GnomeConfig config;
  std::unique_ptr<NetPrefs> prefs;
};

TEST(GnomeBackend, EnableAndRestoreTheUsersSettings) {
  GnomeStore gnome;
  const std::string s = "org.gnome.system.proxy";
  gnome.set(s, "mode", "'manual'");
  gnome.set(s + ".http", "host", "'corp.example'");
  gnome.set(s + ".http", "port", "3128");
  gnome.set(s, "ignore-hosts", "['a.example']");

  HelperFixture f;
  f.start(gnome.prefs.get());
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  EXPECT_EQ(gnome.get(s, "mode"), "'manual'");
  EXPECT_EQ(gnome.get(s + ".http", "host"), "'127.0.0.1'");
  EXPECT_EQ(gnome.get(s + ".http", "port"), "8080");
  EXPECT_EQ(gnome.get(s + ".https", "host"), "'127.0.0.1'");
  EXPECT_EQ(gnome.get(s + ".https", "port"), "8080");
  EXPECT_EQ(gnome.get(s, "ignore-hosts"), "['localhost', '127.0.0.1', '::1', '<local>']");
  const json journal = read_json(f.journal_path());
  const std::string id = "gnome:" + std::to_string(::geteuid());
  ASSERT_TRUE(journal["services"].contains(id));
  EXPECT_EQ(journal["services"][id]["before"]["HTTPProxy"], "corp.example");

  // The user points HTTPS elsewhere during the session: that group stays.
  gnome.set(s + ".https", "host", "'other'");
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::ok(0));
  EXPECT_EQ(gnome.get(s, "mode"), "'manual'");
  EXPECT_EQ(gnome.get(s + ".http", "host"), "'corp.example'");
  EXPECT_EQ(gnome.get(s + ".http", "port"), "3128");
  EXPECT_EQ(gnome.get(s + ".https", "host"), "'other'");
  EXPECT_EQ(gnome.get(s, "ignore-hosts"), "['a.example']");
}

TEST(GnomeBackend, AutomaticConfigurationComesBack) {
  GnomeStore gnome;
  const std::string s = "org.gnome.system.proxy";
  gnome.set(s, "mode", "'auto'");
  gnome.set(s, "autoconfig-url", "'http://wpad.example/proxy.pac'");
  HelperFixture f;
  f.start(gnome.prefs.get());
  ASSERT_EQ(f.send(1, HelperFixture::enable(9090)), HelperFixture::ok(1));
  EXPECT_EQ(gnome.get(s, "mode"), "'manual'");
  // The owner's connection ends: the helper restores and exits.
  f.helper->client_gone(1);
  EXPECT_EQ(f.exit_status, 0);
  EXPECT_EQ(gnome.get(s, "mode"), "'auto'");
  EXPECT_EQ(gnome.get(s + ".http", "host"), "''");
  EXPECT_EQ(gnome.get(s, "autoconfig-url"), "'http://wpad.example/proxy.pac'");
}

// Run as root, gsettings runs as the enabling user: the settings written are
// that user's.
TEST(GnomeBackend, RunsGsettingsAsTheEnablingUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  const uid_t nobody = 65534;
  if (::getpwuid(nobody) == nullptr) GTEST_SKIP() << "no user " << nobody;
  GnomeStore gnome;
  ASSERT_EQ(::chown(gnome.dir.path().c_str(), nobody, nobody), 0);
  auto session = gnome.prefs->open("test", nobody);
  ASSERT_TRUE(session.ok()) << session.error();
  auto services = (*session)->services();
  ASSERT_TRUE(services.ok()) << services.error();
  ASSERT_EQ(services->size(), 1u);
  const std::string id = "gnome:" + std::to_string(nobody);
  EXPECT_EQ(services->front().id, id);
  ASSERT_TRUE(
      (*session)
          ->set_proxies(id, json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 8080}})
          .ok());
  auto committed = (*session)->commit();
  ASSERT_TRUE(committed.ok()) << committed.error();
  struct stat st {};
  const auto keyfile = gnome.dir.path() / "glib-2.0" / "settings" / "keyfile";
  ASSERT_EQ(::stat(keyfile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  auto again = gnome.prefs->open("test", std::nullopt);
  ASSERT_TRUE(again.ok());
  auto read = (*again)->proxies(id);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((**read)["HTTPPort"], 8080);
  EXPECT_EQ((**read)["HTTPEnable"], 1);
}

}  // namespace
}  // namespace brelvo::helper::testing
