// The journal's file: where it may be loaded from and how it is written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "helper/journal.h"
#include "support/temp_dir.h"

namespace brelvo::helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kGood{{"version", 1},
                 {"services", {{"A", {{"before", json::object()}, {"applied", json::object()}}}}}};

TEST(JournalLoad, ChecksTheDirectoryTheFileAndTheContent) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& file)> prepare;
    bool usable;
    bool damaged;
  };
  auto write = [](const fs::path& file, const std::string& text, fs::perms mode) {
    std::ofstream(file) << text;
    fs::permissions(file, mode);
  };
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  const Case cases[] = {
      {"no file", [](const fs::path&, const fs::path&) {}, false, false},
      {"good", [&](const fs::path&, const fs::path& f) { write(f, kGood.dump(), rw); }, true,
       false},
      {"apply pending",
       [&](const fs::path&, const fs::path& f) {
         json j = kGood;
         j["applyPending"] = true;
         write(f, j.dump(), rw);
       },
       true, false},
      {"apply pending not a boolean",
       [&](const fs::path&, const fs::path& f) {
         json j = kGood;
         j["applyPending"] = 1;
         write(f, j.dump(), rw);
       },
       false, true},
      {"file mode 0644",
       [&](const fs::path&, const fs::path& f) {
         write(f, kGood.dump(), rw | fs::perms::group_read | fs::perms::others_read);
       },
       false, true},
      {"file is a link",
       [&](const fs::path& d, const fs::path& f) {
         write(d / "real.json", kGood.dump(), rw);
         fs::create_symlink(d / "real.json", f);
       },
       false, true},
      {"directory group-writable",
       [&](const fs::path& d, const fs::path& f) {
         write(f, kGood.dump(), rw);
         fs::permissions(d, fs::perms::owner_all | fs::perms::group_write);
       },
       false, true},
      {"file is a directory", [](const fs::path&, const fs::path& f) { fs::create_directory(f); },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brelvo::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "state";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const fs::path file = dir / "proxy-session.json";
    c.prepare(dir, file);
    const auto loaded = load_journal({file, ::geteuid()});
    EXPECT_EQ(loaded.journal.has_value(), c.usable);
    EXPECT_EQ(loaded.damaged, c.damaged);
  }
  // Owned by someone else than the expected owner.
  brelvo::testing::TempDir tmp;
  const fs::path file = tmp.path() / "proxy-session.json";
  write(file, kGood.dump(), rw);
  EXPECT_TRUE(load_journal({file, ::geteuid() + 1}).damaged);

  // The directory replaced by a link to a good one.
  brelvo::testing::TempDir other;
  fs::create_directory(other.path() / "real");
  fs::permissions(other.path() / "real", fs::perms::owner_all);
  write(other.path() / "real" / "proxy-session.json", kGood.dump(), rw);
  fs::create_directory_symlink(other.path() / "real", other.path() / "link");
  EXPECT_TRUE(load_journal({other.path() / "link" / "proxy-session.json", ::geteuid()}).damaged);
}

TEST(JournalWrite, CreatesAPrivateDirectoryAndFileAndRefusesUnsafeOnes) {
  brelvo::testing::TempDir tmp;
  const fs::path file = tmp.path() / "a" / "state" / "proxy-session.json";
  ASSERT_TRUE(write_journal({file, ::geteuid()}, kGood).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_EQ(load_journal({file, ::geteuid()}).journal, kGood);

  // A stale temporary file from a crash is replaced, not followed.
  std::ofstream(file.string() + ".tmp") << "partial";
  json next = kGood;
  next["applyPending"] = true;
  ASSERT_TRUE(write_journal({file, ::geteuid()}, next).ok());
  EXPECT_EQ(load_journal({file, ::geteuid()}).journal, next);

  // Unsafe directories: nothing written, the old file kept.
  fs::permissions(file.parent_path(), fs::perms::owner_all | fs::perms::others_write);
  EXPECT_FALSE(write_journal({file, ::geteuid()}, kGood).ok());
  fs::permissions(file.parent_path(), fs::perms::owner_all);
  EXPECT_FALSE(write_journal({file, ::geteuid() + 1}, kGood).ok());
  EXPECT_EQ(load_journal({file, ::geteuid()}).journal, next);

  const fs::path linked = tmp.path() / "link";
  fs::create_directory_symlink(file.parent_path(), linked);
  EXPECT_FALSE(write_journal({linked / "proxy-session.json", ::geteuid()}, kGood).ok());

  ASSERT_TRUE(remove_journal({file, ::geteuid()}).ok());
  EXPECT_TRUE(remove_journal({file, ::geteuid()}).ok());  // already gone
}

}  // namespace
}  // namespace brelvo::helper
