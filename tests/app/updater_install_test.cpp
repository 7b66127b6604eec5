// Unpacking update packages and swapping them in for a self-contained
// install: hostile archive entries, the install checks and the atomic swap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/updater/archive.h"
#include "app/updater/install.h"
#include "platform/file_write.h"
#include "support/temp_dir.h"
#include "updater_fixture.h"

namespace brelvo::app::updater {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using testing::TempDir;
using namespace std::string_literals;

std::string read(const fs::path& file) {
  auto bytes = platform::read_file(file);
  return bytes ? *bytes : "<" + bytes.error() + ">";
}

// A self-contained install at <dir>/brelvo whose marker names `version`.
fs::path lay_install(const fs::path& dir, const std::string& version) {
  const fs::path root = dir / "brelvo";
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "brelvo") << "old program " << version;
  fs::permissions(root / "bin" / "brelvo", fs::perms::owner_all);
  std::ofstream(root / std::string(kInstallMarker)) << "{\"version\":\"" << version << "\"}";
  return root;
}

TEST(UpdateArchive, UnpacksFilesDirectoriesAndInsideLinks) {
  TempDir tmp;
  const fs::path archive = tmp.path() / "p.tar.gz";
  const std::string long_name(150, 'n');
  testing::write_tar_gz(
      archive,
      {{.name = "./", .type = '5'},
       {.name = "bin/", .type = '5', .mode = 0755},
       {.name = "bin/brelvo", .data = "program", .mode = 0755},
       {.name = "share/doc/readme", .data = "hello"},
       {.name = "lib", .type = '2', .link = "share/doc"},
       {.name = "x", .type = 'x', .data = testing::pax_record("path", "share/" + long_name)},
       {.name = "ignored", .data = "long"}});
  const fs::path out = tmp.path() / "out";
  fs::create_directory(out);
  ASSERT_TRUE(extract_tar_gz(archive, out));
  EXPECT_EQ(read(out / "bin" / "brelvo"), "program");
  EXPECT_EQ(fs::status(out / "bin" / "brelvo").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(read(out / "share" / "doc" / "readme"), "hello");
  EXPECT_EQ(fs::read_symlink(out / "lib"), "share/doc");
  EXPECT_EQ(read(out / "share" / long_name), "long");
  EXPECT_FALSE(fs::exists(out / "ignored"));
}

TEST(UpdateArchive, IgnoresAPaxRecordWhoseLengthDoesNotFit) {
  TempDir tmp;
  const fs::path archive = tmp.path() / "p.tar.gz";
  // 2^64 + 30: a length that wrapped around would read the record's 30 bytes.
  testing::write_tar_gz(archive,
                        {{.name = "x", .type = 'x', .data = "18446744073709551646 path=abc\n"},
                         {.name = "plain", .data = "kept"}});
  const fs::path out = tmp.path() / "out";
  fs::create_directory(out);
  ASSERT_TRUE(extract_tar_gz(archive, out));
  EXPECT_EQ(read(out / "plain"), "kept");
  EXPECT_FALSE(fs::exists(out / "abc"));
}

// Whether `p` is `base` or lies under it (by their texts).
bool within(const fs::path& p, const fs::path& base) {
  const fs::path rel = p.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// Everything under `dir` (links not followed) that is neither one of
// `allowed`, nor under one, nor a directory on the way to one.
std::vector<std::string> entries_outside(const fs::path& dir,
                                         const std::vector<fs::path>& allowed) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const fs::path& p = entry.path();
    const bool kept = std::any_of(allowed.begin(), allowed.end(),
                                  [&p](const fs::path& a) { return within(p, a) || within(a, p); });
    if (!kept) out.push_back(p.string());
  }
  return out;
}

TEST(UpdateArchive, RefusesEntriesThatLeaveTheTarget) {
  const struct {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error_part;
  } cases[] = {
      {"dot-dot", {{.name = "../escaped", .data = "x"}}, "path leaves the install directory"},
      {"inner dot-dot",
       {{.name = "bin/../../escaped", .data = "x"}},
       "path leaves the install directory"},
      {"absolute", {{.name = "/tmp/escaped", .data = "x"}}, "absolute path"},
      {"link out",
       {{.name = "out", .type = '2', .link = "../.."}},
       "link points outside the install directory"},
      {"absolute link",
       {{.name = "out", .type = '2', .link = "/etc"}},
       "link points outside the install directory"},
      {"through a link",
       {{.name = "here", .type = '2', .link = "."}, {.name = "here/escaped", .data = "x"}},
       "path goes through a link or a file"},
      {"over a link",
       {{.name = "bin", .type = '2', .link = "share"}, {.name = "bin", .data = "x"}},
       "entry given twice or over a link"},
      {"hard link",
       {{.name = "h", .type = '1', .link = "bin/brelvo"}},
       "entry of an unsupported kind"},
      {"device", {{.name = "d", .type = '3'}}, "entry of an unsupported kind"},
      {"pax path out",
       {{.name = "x", .type = 'x', .data = testing::pax_record("path", "../escaped")},
        {.name = "fine", .data = "x"}},
       "path leaves the install directory"},
      // The system's calls read a name up to its first NUL: "..\0x" is "..".
      {"pax path with a NUL",
       {{.name = "x", .type = 'x', .data = testing::pax_record("path", "..\0x/..\0x/escaped"s)},
        {.name = "fine", .data = "x"}},
       "an extended header record holds a NUL"},
      {"pax link target with a NUL",
       {{.name = "x", .type = 'x', .data = testing::pax_record("linkpath", "a\0/../../.."s)},
        {.name = "out", .type = '2', .link = "a"}},
       "an extended header record holds a NUL"},
      {"pax record of another key with a NUL",
       {{.name = "x", .type = 'x', .data = testing::pax_record("comment", "a\0b"s)},
        {.name = "fine", .data = "x"}},
       "an extended header record holds a NUL"},
      {"long name with a NUL",
       {{.name = "././@LongLink", .type = 'L', .data = "..\0x/..\0x/escaped\0"s},
        {.name = "fine", .data = "x"}},
       "a long name holds a NUL"},
      {"long link target with a NUL",
       {{.name = "././@LongLink", .type = 'K', .data = "a\0/../..\0"s},
        {.name = "out", .type = '2', .link = "a"}},
       "a long name holds a NUL"},
      // "a/../escaped" stays inside by its text, but "a" is the root, so
      // the link resolves to the directory above it.
      {"link through an earlier link",
       {{.name = "a", .type = '2', .link = "."},
        {.name = "b", .type = '2', .link = "a/../escaped"}},
       "link points to another link: b -> a/../escaped"},
      {"link through a later link",
       {{.name = "b", .type = '2', .link = "a/../escaped"},
        {.name = "a", .type = '2', .link = "."}},
       "link points to another link: b -> a/../escaped"},
      {"link to a link",
       {{.name = "bin/", .type = '5'},
        {.name = "bin/up", .type = '2', .link = ".."},
        {.name = "c", .type = '2', .link = "bin/up"}},
       "link points to another link: c -> bin/up"},
      {"link to itself", {{.name = "s", .type = '2', .link = "s"}}, "link points to another link"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path archive = tmp.path() / "p.tar.gz";
    testing::write_tar_gz(archive, c.entries);
    const fs::path out = tmp.path() / "a" / "out";
    fs::create_directories(out);
    auto done = extract_tar_gz(archive, out);
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error().find(c.error_part), std::string::npos) << c.name << ": " << done.error();
    EXPECT_TRUE(done.error().starts_with("Update package refused: ")) << done.error();
    EXPECT_FALSE(fs::exists(tmp.path() / "a" / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists(tmp.path() / "escaped")) << c.name;
    EXPECT_EQ(entries_outside(tmp.path(), {out, archive}), std::vector<std::string>{}) << c.name;
  }
}

TEST(UpdateArchive, KeepsLinksThatResolveInsideByWhatTheArchiveMade) {
  // Links to files and directories, and a link whose text goes up through
  // a real directory, all resolve where their text says.
  TempDir tmp;
  const fs::path archive = tmp.path() / "p.tar.gz";
  testing::write_tar_gz(archive, {{.name = "share/doc/readme", .data = "hello"},
                                  {.name = "share/lib/", .type = '5'},
                                  {.name = "share/lib/doc", .type = '2', .link = "../doc"},
                                  {.name = "top", .type = '2', .link = "share/lib/../doc/readme"},
                                  {.name = "here", .type = '2', .link = "."}});
  const fs::path out = tmp.path() / "out";
  fs::create_directory(out);
  auto done = extract_tar_gz(archive, out);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read(out / "share" / "lib" / "doc" / "readme"), "hello");
  EXPECT_EQ(read(out / "top"), "hello");
  EXPECT_EQ(fs::canonical(out / "here"), fs::canonical(out));
}

TEST(UpdateArchive, RefusesDamagedAndOversizedArchives) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  fs::create_directory(out);
  const fs::path archive = tmp.path() / "p.tar.gz";
  std::ofstream(archive) << "not gzip at all";
  EXPECT_FALSE(extract_tar_gz(archive, out));

  std::string bytes = testing::tar_bytes({{.name = "f", .data = std::string(2000, 'a')}});
  bytes[0] = 'g';                                    // the checksum no longer matches
  std::ofstream(archive, std::ios::trunc) << bytes;  // plain tar: gzread passes it through
  auto damaged = extract_tar_gz(archive, out);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "Update package unreadable: a header's checksum does not match");

  testing::write_tar_gz(archive, {{.name = "big", .data = std::string(2000, 'a')}});
  const fs::path out2 = tmp.path() / "out2";
  fs::create_directory(out2);
  auto big = extract_tar_gz(archive, out2, {.max_total_bytes = 1000});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Update package refused: the files are too large");
}

TEST(UpdateInstall, FindsOnlyASelfContainedInstallTheUserOwns) {
  TempDir tmp;
  const fs::path root = lay_install(tmp.path(), "0.1.48");
  auto found = find_install_root(root / "bin" / "brelvo");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, fs::canonical(root));

  fs::create_directories(tmp.path() / "build");
  std::ofstream(tmp.path() / "build" / "brelvo") << "built";
  auto build_tree = find_install_root(tmp.path() / "build" / "brelvo");
  ASSERT_FALSE(build_tree);
  EXPECT_NE(build_tree.error().find("is not a self-contained install and cannot update itself"),
            std::string::npos);
  EXPECT_NE(build_tree.error().find("package manager"), std::string::npos);

  // A parent the user cannot write: the swap could not happen.
  fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto locked = find_install_root(root / "bin" / "brelvo");
  fs::permissions(tmp.path(), fs::perms::owner_all);
  if (::geteuid() != 0) {
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Brelvo is installed in " + fs::canonical(root).string() +
                                  ", which this user cannot replace. Update it with the package "
                                  "manager that installed it, or install the self-contained "
                                  "build in a folder you own.");
  }
}

TEST(UpdateInstall, SwapsTheInstallForThePackageAndRemovesTheOldOne) {
  TempDir tmp;
  const fs::path root = lay_install(tmp.path(), "0.1.48");
  std::ofstream(root / "old-only") << "gone after the update";
  const fs::path package = tmp.path() / "p.tar.gz";
  testing::write_tar_gz(package, testing::install_entries("9.9.9"));
  auto program = replace_install(root, package, "9.9.9");
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(*program, root / "bin" / "brelvo");
  EXPECT_EQ(read(root / std::string(kInstallMarker)), "{\"version\":\"9.9.9\"}\n");
  EXPECT_FALSE(fs::exists(root / "old-only"));
  // Nothing is left beside it.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{root, package}));
}

TEST(UpdateInstall, LeavesTheInstallAloneWhenThePackageIsNoInstall) {
  const struct {
    const char* name;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"no marker", {{.name = "bin/brelvo", .data = "p", .mode = 0755}}},
      {"program not executable",
       {{.name = "bin/brelvo", .data = "p", .mode = 0644},
        {.name = "brelvo-install.json", .data = "{}"}}},
      {"escaping entry", {{.name = "../x", .data = "p"}}},
      {"marker is a link",
       {{.name = "bin/brelvo", .data = "p", .mode = 0755},
        {.name = "bin/marker", .data = "{\"version\":\"9.9.9\"}"},
        {.name = "brelvo-install.json", .type = '2', .link = "bin/marker"}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path root = lay_install(tmp.path(), "0.1.48");
    const fs::path package = tmp.path() / "p.tar.gz";
    testing::write_tar_gz(package, c.entries);
    auto program = replace_install(root, package, "9.9.9");
    ASSERT_FALSE(program) << c.name;
    EXPECT_TRUE(program.error().starts_with("Update package refused: ")) << program.error();
    EXPECT_EQ(read(root / "bin" / "brelvo"), "old program 0.1.48") << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 2u) << c.name;  // the install and the package, no leftovers
    EXPECT_FALSE(fs::exists(tmp.path() / "x")) << c.name;
  }
}

TEST(UpdateInstall, CreatesNothingOutsideForAHostilePackageAndKeepsTheInstall) {
  // Whole installs with one hostile entry each, through the real install
  // path: refused, the old install kept, nothing made beside or above it.
  const struct {
    const char* name;
    std::vector<TarEntry> hostile;
  } cases[] = {
      {"pax path with a NUL",
       {{.name = "x", .type = 'x', .data = testing::pax_record("path", "..\0x/..\0x/escaped"s)},
        {.name = "fine", .data = "x"}}},
      {"link chain out",
       {{.name = "a", .type = '2', .link = "."},
        {.name = "b", .type = '2', .link = "a/../escaped"}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path apps = tmp.path() / "apps";
    const fs::path root = lay_install(apps, "0.1.48");
    const fs::path package = tmp.path() / "p.tar.gz";
    std::vector<TarEntry> entries = testing::install_entries("9.9.9");
    entries.insert(entries.end(), c.hostile.begin(), c.hostile.end());
    testing::write_tar_gz(package, entries);
    auto program = replace_install(root, package, "9.9.9");
    ASSERT_FALSE(program) << c.name;
    EXPECT_TRUE(program.error().starts_with("Update package refused: ")) << program.error();
    EXPECT_EQ(read(root / "bin" / "brelvo"), "old program 0.1.48") << c.name;
    EXPECT_EQ(entries_outside(tmp.path(), {root, package}), std::vector<std::string>{}) << c.name;
  }
}

TEST(UpdateInstall, RefusesAPackageOfAnotherVersionThanOffered) {
  const struct {
    const char* name;
    std::string marker;
    const char* found;
  } cases[] = {
      {"older", "{\"version\":\"0.0.1\",\"layout\":1}\n", "0.0.1"},
      {"newer", "{\"version\":\"10.0.0\"}", "10.0.0"},
      {"no version", "{\"layout\":1}", "(none)"},
      {"not JSON", "version 9.9.9", "(none)"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path root = lay_install(tmp.path(), "0.1.48");
    const fs::path package = tmp.path() / "p.tar.gz";
    testing::write_tar_gz(package, {{.name = "bin/brelvo", .data = "new", .mode = 0755},
                                    {.name = "brelvo-install.json", .data = c.marker}});
    auto program = replace_install(root, package, "9.9.9");
    ASSERT_FALSE(program) << c.name;
    EXPECT_EQ(program.error(), std::string("Update package refused: it holds version ") + c.found +
                                   ", not the offered 9.9.9");
    EXPECT_EQ(read(root / "bin" / "brelvo"), "old program 0.1.48") << c.name;
    EXPECT_EQ(entries_outside(tmp.path(), {root, package}), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace brelvo::app::updater
