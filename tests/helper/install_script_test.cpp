// The install script under a root prefix: what it installs and removes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "helper/installed_config.h"
#include "support/child_program.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"

namespace brelvo::helper {
namespace {

namespace fs = std::filesystem;

const std::string kScript = brelvo::testing::source_dir() + "/packaging/install-helper";
const std::string kBinary = brelvo::testing::binary_dir() + "/tests/helper_test_program";
const std::string kName = "dev.brelvo.desktop.proxy-helper.v2";

int run_script(const std::vector<std::string>& args) {
  std::vector<std::string> words = {kScript};
  words.insert(words.end(), args.begin(), args.end());
  brelvo::testing::ChildProgram child("/bin/bash", {}, words);
  return child.wait_exit().value_or(-2);
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstallScript, InstallsEnablesAndUninstallsUnderARoot) {
  brelvo::testing::TempDir tmp;
  const fs::path root = tmp.path();
  const std::string app = "/opt/Brelvo \"x\"/brelvo";
  ASSERT_EQ(
      run_script({"--app", app, "--backend", "file", "--binary", kBinary, "--root", root.string()}),
      0);
  EXPECT_EQ(mode_of(root / "usr/local/libexec/brelvo" / kName), 0755u);
  EXPECT_EQ(mode_of(root / "var/lib/dev.brelvo.desktop"), 0700u);
  EXPECT_EQ(text_of(root / "etc/systemd/system" / (kName + ".socket")),
            text_of(brelvo::testing::source_dir() + "/packaging/" + kName + ".socket"));
  EXPECT_TRUE(fs::exists(root / "etc/systemd/system" / (kName + ".service")));
  const fs::path link = root / "etc/systemd/system/sockets.target.wants" / (kName + ".socket");
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("..") / (kName + ".socket"));

  // The configuration is what the helper reads.
  const fs::path config = root / "etc/dev.brelvo.desktop/proxy-helper.json";
  EXPECT_EQ(mode_of(config), 0644u);
  auto read = config_from_text(text_of(config));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->peers.app_path, app);
  EXPECT_EQ(read->backend, Backend::kFile);
  EXPECT_EQ(read->peers.refused_uids, std::set<uid_t>{0});
  EXPECT_EQ(read->journal.path, "/var/lib/dev.brelvo.desktop/proxy-session.json");

  EXPECT_NE(run_script({"--app", "relative/brelvo", "--binary", kBinary, "--root", root.string()}),
            0);
  EXPECT_NE(
      run_script({"--app", app, "--backend", "kde", "--binary", kBinary, "--root", root.string()}),
      0);

  ASSERT_EQ(run_script({"--uninstall", "--root", root.string()}), 0);
  EXPECT_FALSE(fs::exists(root / "usr/local/libexec/brelvo" / kName));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system" / (kName + ".socket")));
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system" / (kName + ".service")));
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(root / "var/lib/dev.brelvo.desktop"));
}

TEST(InstalledConfig, RefusesWhatItCannotTrust) {
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{"},
      {"no app", R"({"backend":"gnome"})"},
      {"relative app", R"({"app":"brelvo"})"},
      {"dotted app", R"({"app":"/opt/../tmp/brelvo"})"},
      {"unknown back end", R"({"app":"/opt/brelvo","backend":"kde"})"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(config_from_text(text).ok());
  }
  auto gnome = config_from_text(R"({"app":"/opt/brelvo"})");
  ASSERT_TRUE(gnome.ok());
  EXPECT_EQ(gnome->backend, Backend::kGnome);
  EXPECT_EQ(gnome->socket_path, "/run/dev.brelvo.desktop/proxy-helper.v2.sock");

  // The file must not be writable by group or others.
  brelvo::testing::TempDir tmp;
  const fs::path file = tmp.path() / "proxy-helper.json";
  std::ofstream(file) << R"({"app":"/opt/brelvo"})";
  fs::permissions(file, fs::perms(0644));
  EXPECT_TRUE(installed_config(file, ::geteuid()).ok());
  EXPECT_FALSE(installed_config(file, ::geteuid() + 1).ok());
  fs::permissions(file, fs::perms(0664));
  EXPECT_FALSE(installed_config(file, ::geteuid()).ok());
}

}  // namespace
}  // namespace brelvo::helper
