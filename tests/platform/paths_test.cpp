// Where the data lives: the variables that choose the base directory, and
// the account's home from the password database when HOME says nothing.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/without_account.h"

namespace brelvo::platform {
namespace {

namespace fs = std::filesystem;

// The account's home as the password database gives it, looked up here on
// its own; none when the account has no entry (as in some containers).
std::optional<fs::path> password_database_home() {
  const struct passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return fs::path(entry->pw_dir);
}

TEST(ApplicationSupportDir, TakesTheFirstDirectoryGiven) {
  const std::optional<fs::path> account = password_database_home();
  const std::optional<fs::path> account_share =
      account ? std::optional<fs::path>(*account / ".local" / "share") : std::nullopt;
  using Env = std::optional<std::string>;
  struct Case {
    const char* name;
    Env data, xdg, home;           // BRELVO_DATA_DIR, XDG_DATA_HOME, HOME; none: unset
    std::optional<fs::path> want;  // none: no directory
  };
  const Case cases[] = {
      {"the data directory variable first", "/d", "/x", "/h", fs::path("/d")},
      {"then XDG_DATA_HOME", std::nullopt, "/x", "/h", fs::path("/x")},
      {"an empty data directory variable is skipped", "", "/x", "/h", fs::path("/x")},
      {"then HOME", std::nullopt, std::nullopt, "/h", fs::path("/h/.local/share")},
      {"an empty XDG_DATA_HOME is skipped", std::nullopt, "", "/h", fs::path("/h/.local/share")},
      {"HOME unset: the account's home", std::nullopt, std::nullopt, std::nullopt, account_share},
      {"HOME empty: the account's home", "", "", "", account_share},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brelvo::testing::ScopedEnv data("BRELVO_DATA_DIR", c.data);
    brelvo::testing::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    brelvo::testing::ScopedEnv home("HOME", c.home);
    auto base = application_support_dir();
    auto dir = data_dir();
    auto legacy = legacy_data_dir();
    if (!c.want) {
      EXPECT_FALSE(base.ok());
      EXPECT_FALSE(dir.ok());
      EXPECT_FALSE(legacy.ok());
      EXPECT_EQ(database_file(), fs::path("./brelvo/brelvo.db"));
      continue;
    }
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_EQ(base.value(), *c.want);
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), *c.want / "brelvo");
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    EXPECT_EQ(legacy.value(), *c.want / "varnole");
    EXPECT_EQ(database_file(), *c.want / "brelvo" / "brelvo.db");
  }
}

TEST(HomeDir, HomeVariableThenPasswordDatabase) {
  const std::optional<fs::path> account = password_database_home();
  EXPECT_EQ(account_home_dir(), account);
  {
    brelvo::testing::ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(home_dir(), fs::path("/somewhere/else"));
    EXPECT_EQ(account_home_dir(), account);  // the variable does not change the account
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
    brelvo::testing::ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir(), account);
  }
}

TEST(ApplicationSupportDir, NoneWithoutHomeOrAccount) {
  brelvo::testing::ScopedEnv data("BRELVO_DATA_DIR", std::nullopt);
  brelvo::testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  brelvo::testing::ScopedEnv home("HOME", std::nullopt);
  auto seen = brelvo::testing::run_without_account([] {
    std::string out =
        account_home_dir() ? "account home " + account_home_dir()->string() : "no account home";
    auto base = application_support_dir();
    out += base ? "; base " + base.value().string() : "; error: " + base.error();
    return out;
  });
  if (!seen) GTEST_SKIP() << "cannot run a process as a user id without an account here";
  EXPECT_EQ(*seen,
            "no account home; error: could not find the user's data directory: HOME is not set and "
            "the account "
            "has no home directory");
}

unsigned permission_bits(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(EnsurePrivateDir, NarrowsAnOwnDirectoryAndMakesMissingOnesPrivate) {
  const struct {
    const char* name;
    std::optional<unsigned> before;  // none: missing
  } cases[] = {{"open to all", 0777},      {"readable by all", 0755}, {"group writable", 0770},
               {"sticky and open", 01777}, {"already private", 0700}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brelvo::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "base" / "brelvo";
    if (c.before) {
      fs::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), *c.before), 0);
    }
    auto made = ensure_private_dir(dir);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(permission_bits(dir) & 0777, 0700u);
    if (!c.before) {
      EXPECT_EQ(permission_bits(dir.parent_path()), 0700u);
    }
  }
}

TEST(EnsurePrivateDir, RefusesADirectoryAnotherUserCanWrite) {
  brelvo::testing::TempDir tmp;
  const fs::path file = tmp.path() / "file";
  { std::ofstream(file) << "x"; }
  auto not_dir = ensure_private_dir(file);
  ASSERT_FALSE(not_dir);

  if (::geteuid() == 0) {
    // Root owns everything it makes: hand the directory to another user.
    const fs::path theirs = tmp.path() / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    auto refused = ensure_private_dir(theirs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "refusing to use " + theirs.string() + ": another user can write to it");
    EXPECT_EQ(permission_bits(theirs), 0755u);
  } else {
    // A directory of root's that everyone may write to.
    const unsigned before = permission_bits("/tmp");
    if ((before & 002) == 0) GTEST_SKIP() << "/tmp is not writable by all here";
    auto refused = ensure_private_dir("/tmp");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refusing to use /tmp: another user can write to it");
    EXPECT_EQ(permission_bits("/tmp"), before);
  }
}

TEST(EnsurePrivateDir, TheDataDirectoryIsNarrowedOnUse) {
  brelvo::testing::TempDir tmp;
  brelvo::testing::ScopedEnv data("BRELVO_DATA_DIR", tmp.path().string());
  fs::create_directory(tmp.path() / "brelvo");
  ASSERT_EQ(::chmod((tmp.path() / "brelvo").c_str(), 0777), 0);
  auto dir = ensure_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, tmp.path() / "brelvo");
  EXPECT_EQ(permission_bits(*dir), 0700u);
}

}  // namespace
}  // namespace brelvo::platform
