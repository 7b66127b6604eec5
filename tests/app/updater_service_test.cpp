// The updater against loopback manifest and package servers: no address, no
// fetch; manifest and package addresses that are not https; a package whose
// signature does not verify; a verified package installed over a
// self-contained install.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <nlohmann/json.hpp>

#include "app/updater/install.h"
#include "app/updater/updater.h"
#include "platform/file_write.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "updater_fixture.h"
#include "web_test_server.h"

namespace brelvo::app::updater {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempDir;
using testing::TestSigner;
using testing::WebTestServer;

constexpr milliseconds kTimeout{10000};

// A manifest server offering `version` with the package at /package; the
// package bytes and its signature are the test's to set.
struct Release {
  TestSigner signer;
  std::string package;
  std::string signature;
  std::string version = "9.9.9";
  std::string package_url;  // empty: this server's /package

  // Offers a self-contained install whose marker names `packed` (the
  // offered version unless told), signed with `algorithm`.
  void offer_install(const fs::path& scratch, const std::string& algorithm = "Ed",
                     const std::string& packed = "9.9.9") {
    const fs::path made = scratch / "made.tar.gz";
    testing::write_tar_gz(made, testing::install_entries(packed));
    package = *platform::read_file(made);
    signature = signer.sign(package, algorithm);
  }
  WebTestServer server{[this](const WebTestServer::Request& request) {
    const std::string target(request.target());
    if (target == "/latest.json") {
      nlohmann::json manifest = {
          {"version", version},
          {"notes", "- Faster capture"},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"package",
           {{"url", package_url.empty() ? server.url() + "/package" : package_url},
            {"signature", signature}}}};
      return WebTestServer::answer(200, manifest.dump());
    }
    if (target == "/to-http")
      return WebTestServer::answer(302, "", "http://example.com/latest.json");
    if (target == "/package") return WebTestServer::answer(200, package);
    return WebTestServer::answer(404, "not here");
  }};
};

struct Dirs {
  TempDir tmp;
  fs::path temp_root = tmp.path() / "tmp";
  fs::path root = tmp.path() / "apps" / "brelvo";
  Dirs() {
    fs::create_directories(temp_root);
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "brelvo") << "old program";
    fs::permissions(root / "bin" / "brelvo", fs::perms::owner_all);
    std::ofstream(root / std::string(kInstallMarker)) << "{\"version\":\"0.1.48\"}";
  }
  std::size_t temp_entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp_root)) ++n;
    return n;
  }
  std::string marker() const {
    auto text = platform::read_file(root / std::string(kInstallMarker));
    return text ? *text : "";
  }
};

Settings settings_for(const Dirs& dirs, std::string url, std::string key) {
  return {.manifest_url = std::move(url),
          .public_key = std::move(key),
          .current_version = "0.1.48",
          .program = dirs.root / "bin" / "brelvo",
          .temp_root = dirs.temp_root};
}

TEST(Updater, ComparesVersionsPartByPart) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.2", "1.2.0", 0},        {"v1.10", "1.9", 1},     {"1.3.0-beta", "1.3.0", 0},
               {" V0.1.48 ", "0.1.48", 0}, {"0.1.48", "9.9.9", -1}, {"1.x", "1.0", 0}};
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

TEST(Updater, FetchesNothingWithoutAManifestAddress) {
  Dirs dirs;
  Release release;
  Updater updater(settings_for(dirs, "", release.signer.public_key_text()));
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->is_null());
  EXPECT_TRUE(release.server.received().empty());
}

TEST(Updater, OffersOnlyANewerVersion) {
  Dirs dirs;
  Release release;
  release.signature = release.signer.sign("x");
  Updater updater(
      settings_for(dirs, release.server.url() + "/latest.json", release.signer.public_key_text()));
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["version"], "9.9.9");
  EXPECT_EQ((*found)["currentVersion"], "0.1.48");
  EXPECT_EQ((*found)["body"], "- Faster capture");
  EXPECT_EQ((*found)["date"], "2026-12-01T00:00:00Z");
  EXPECT_TRUE((*found)["rid"].is_number_integer());

  release.version = "0.1.48";
  auto same = updater.check(kTimeout);
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(same->is_null());
}

TEST(Updater, ReachesALoopbackManifestStraightWhateverTheProxySetting) {
  WebTestServer proxy(
      [](const WebTestServer::Request&) { return WebTestServer::answer(502, "proxy"); });
  testing::ScopedEnv http_proxy("http_proxy", proxy.url());
  testing::ScopedEnv all_proxy("ALL_PROXY", proxy.url());
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  Dirs dirs;
  Release release;
  release.offer_install(dirs.tmp.path());
  Updater updater(
      settings_for(dirs, release.server.url() + "/latest.json", release.signer.public_key_text()));
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(updater.download((*found)["rid"].get<int>(), {}, kTimeout));
  EXPECT_EQ(release.server.received().size(), 2u);  // the manifest, then the package
  EXPECT_TRUE(proxy.received().empty());
}

TEST(Updater, RefusesAddressesThatAreNotHttps) {
  Dirs dirs;
  Release release;
  release.signature = release.signer.sign("x");
  const std::string key = release.signer.public_key_text();
  {
    Updater updater(settings_for(dirs, "http://example.com/latest.json", key));
    auto found = updater.check(kTimeout);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "URL not allowed: http://example.com/latest.json (https only, or http to a "
              "loopback address)");
  }
  {
    Updater updater(settings_for(dirs, release.server.url() + "/to-http", key));
    auto found = updater.check(kTimeout);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "URL not allowed: http://example.com/latest.json (https only, or http to a "
              "loopback address)");
  }
  {
    release.package_url = "http://example.com/package";
    Updater updater(settings_for(dirs, release.server.url() + "/latest.json", key));
    auto found = updater.check(kTimeout);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "Update package address not allowed: URL not allowed: http://example.com/package "
              "(https only, or http to a loopback address)");
  }
  {
    // A package address that redirects to plain http elsewhere.
    release.package_url = release.server.url() + "/to-http";
    Updater updater(settings_for(dirs, release.server.url() + "/latest.json", key));
    auto found = updater.check(kTimeout);
    ASSERT_TRUE(found) << found.error();
    auto got = updater.download((*found)["rid"].get<int>(), {}, kTimeout);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "URL not allowed: http://example.com/latest.json (https only, or http to a "
              "loopback address)");
    EXPECT_EQ(dirs.temp_entries(), 0u);
  }
}

TEST(Updater, RefusesATamperedPackageAndKeepsNothing) {
  Dirs dirs;
  Release release;
  release.offer_install(dirs.tmp.path());
  release.package.back() ^= 1;  // one bit changed after signing
  Updater updater(
      settings_for(dirs, release.server.url() + "/latest.json", release.signer.public_key_text()));
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  const int rid = (*found)["rid"].get<int>();
  auto got = updater.download(rid, {}, kTimeout);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The update's signature does not verify");
  EXPECT_EQ(dirs.temp_entries(), 0u);
  auto installed = updater.install(rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The update has not been downloaded");
  EXPECT_EQ(dirs.marker(), "{\"version\":\"0.1.48\"}");
  EXPECT_FALSE(updater.relaunch_program());
}

TEST(Updater, DownloadsVerifiesAndInstallsWithProgress) {
  Dirs dirs;
  Release release;
  release.offer_install(dirs.tmp.path(), "ED");
  Updater updater(
      settings_for(dirs, release.server.url() + "/latest.json", release.signer.public_key_text()));
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  const int rid = (*found)["rid"].get<int>();

  std::vector<nlohmann::json> events;
  auto got = updater.download(
      rid, [&](nlohmann::json e) { events.push_back(std::move(e)); }, kTimeout);
  ASSERT_TRUE(got) << got.error();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            (nlohmann::json{{"event", "Started"}, {"contentLength", release.package.size()}}));
  EXPECT_EQ(events.back(), (nlohmann::json{{"event", "Finished"}}));
  std::size_t received = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") received += e["chunkLength"].get<std::size_t>();
  EXPECT_EQ(received, release.package.size());
  // Before the install the download sits in one private directory.
  EXPECT_EQ(dirs.temp_entries(), 1u);
  EXPECT_EQ(dirs.marker(), "{\"version\":\"0.1.48\"}");

  auto installed = updater.install(rid);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(dirs.marker(), "{\"version\":\"9.9.9\"}\n");
  EXPECT_EQ(updater.relaunch_program(), dirs.root / "bin" / "brelvo");
  // The relaunch replaces the process: the download goes with the install,
  // not when the handle is released.
  EXPECT_EQ(dirs.temp_entries(), 0u);
  updater.close(rid);
  EXPECT_EQ(dirs.temp_entries(), 0u);
}

TEST(Updater, RefusesASignedPackageOfAnOlderVersionThanOffered) {
  // A good signature over a package of 0.0.1, offered as 9.9.9: the
  // signature verifies, the install is refused before the swap.
  Dirs dirs;
  Release release;
  release.offer_install(dirs.tmp.path(), "Ed", "0.0.1");
  Updater updater(
      settings_for(dirs, release.server.url() + "/latest.json", release.signer.public_key_text()));
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  const int rid = (*found)["rid"].get<int>();
  ASSERT_TRUE(updater.download(rid, {}, kTimeout));
  auto installed = updater.install(rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "Update package refused: it holds version 0.0.1, not the offered 9.9.9");
  EXPECT_EQ(dirs.marker(), "{\"version\":\"0.1.48\"}");
  auto program = platform::read_file(dirs.root / "bin" / "brelvo");
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, "old program");
  EXPECT_FALSE(updater.relaunch_program());
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dirs.root.parent_path())) ++beside;
  EXPECT_EQ(beside, 1u);  // no unpacked copy left next to the install
}

TEST(Updater, InstallFromABuildTreeSaysHowToUpdate) {
  Dirs dirs;
  Release release;
  release.offer_install(dirs.tmp.path());
  Settings settings =
      settings_for(dirs, release.server.url() + "/latest.json", release.signer.public_key_text());
  fs::remove(dirs.root / std::string(kInstallMarker));  // a build tree has no marker
  Updater updater(settings);
  auto found = updater.check(kTimeout);
  ASSERT_TRUE(found) << found.error();
  const int rid = (*found)["rid"].get<int>();
  ASSERT_TRUE(updater.download(rid, {}, kTimeout));
  auto installed = updater.install(rid);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("is not a self-contained install and cannot update itself"),
            std::string::npos)
      << installed.error();
  auto program = platform::read_file(dirs.root / "bin" / "brelvo");
  ASSERT_TRUE(program);
  EXPECT_EQ(*program, "old program");
}

// The page's check tells a program without a manifest address from one
// that is up to date, and asks nothing.
TEST(Updater, PageCheckSaysWhenNoManifestAddressIsSet) {
  Dirs dirs;
  Release release;
  auto updater =
      std::make_shared<Updater>(settings_for(dirs, "", release.signer.public_key_text()));
  std::promise<std::pair<bool, std::string>> answered;
  perform(
      updater, "updater.check", nlohmann::json::object(), [](std::string) {},
      [&answered](bool ok, std::string text) {
        answered.set_value({ok, std::move(text)});
      });
  auto [ok, text] = answered.get_future().get();
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(nlohmann::json::parse(text), (nlohmann::json{{"configured", false}}));
  EXPECT_TRUE(release.server.received().empty());
}

}  // namespace
}  // namespace brelvo::app::updater
