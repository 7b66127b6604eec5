#include "platform/file_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <iterator>
#include <regex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/write_behind.h"
#include "support/temp_dir.h"

namespace brelvo::platform {
namespace {

namespace fs = std::filesystem;
using brelvo::testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(CreateExclusive, CreatesWithExactModeEvenUnderPermissiveOrStrictUmask) {
  TempDir dir;
  const mode_t old_umask = ::umask(0077);
  auto fd = create_exclusive(dir.path() / "a", 0644);
  ::umask(0);
  auto fd2 = create_exclusive(dir.path() / "b", 0600);
  ::umask(old_umask);
  ASSERT_TRUE(fd.ok()) << fd.error();
  ASSERT_TRUE(fd2.ok()) << fd2.error();
  ::close(*fd);
  ::close(*fd2);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0644u);
  EXPECT_EQ(mode_of(dir.path() / "b"), 0600u);
}

TEST(CreateExclusive, ReplacesStaleRegularFile) {
  TempDir dir;
  const fs::path p = dir.path() / "stale";
  ASSERT_TRUE(write_file_atomic(p, "old contents", 0644).ok());
  auto fd = create_exclusive(p, 0600);
  ASSERT_TRUE(fd.ok()) << fd.error();
  ASSERT_EQ(::write(*fd, "new", 3), 3);
  ::close(*fd);
  EXPECT_EQ(read_file(p).value(), "new");
  EXPECT_EQ(mode_of(p), 0600u);
}

TEST(CreateExclusive, RefusesSymlinkAndLeavesTargetAlone) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  ASSERT_TRUE(write_file_atomic(target, "precious").ok());
  const fs::path link = dir.path() / "link";
  fs::create_symlink(target, link);
  const fs::path dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "nowhere", dangling);

  for (const fs::path& p : {link, dangling}) {
    SCOPED_TRACE(p.string());
    auto fd = create_exclusive(p, 0600);
    ASSERT_FALSE(fd.ok());
    EXPECT_EQ(fd.error(), "refusing to write " + p.string() + ": it is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(p));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(read_file(target).value(), "precious");

  // write_file_atomic replaces the link itself (rename), never writes through it.
  ASSERT_TRUE(write_file_atomic(link, "fresh").ok());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link).value(), "fresh");
  EXPECT_EQ(read_file(target).value(), "precious");
}

TEST(CreateExclusive, RefusesDirectoryAndReportsMissingParent) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  auto fd = create_exclusive(dir.path() / "sub", 0600);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error(),
            "refusing to write " + (dir.path() / "sub").string() + ": it is not a regular file");
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));

  const fs::path missing = dir.path() / "no" / "file";
  auto fd2 = create_exclusive(missing, 0600);
  ASSERT_FALSE(fd2.ok());
  EXPECT_EQ(fd2.error(), "failed to create file " + missing.string() +
                             ": No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, ReplacesContentWithModeAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const fs::path p = dir.path() / "data.json";
  ASSERT_TRUE(write_file_atomic(p, "first").ok());
  EXPECT_EQ(mode_of(p), 0600u);
  std::string big(1 << 20, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(write_file_atomic(p, big, 0640).ok());
  EXPECT_EQ(read_file(p).value(), big);
  EXPECT_EQ(mode_of(p), 0640u);
  ASSERT_TRUE(write_file_atomic(p, "").ok());
  EXPECT_EQ(read_file(p).value(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailureKeepsOldFileAndNamesPath) {
  TempDir dir;
  const fs::path p = dir.path() / "missing-dir" / "x";
  auto r = write_file_atomic(p, "bytes");
  ASSERT_FALSE(r.ok());
  // The file to replace is named, not the temporary one beside it.
  EXPECT_EQ(r.error(),
            "failed to create file " + p.string() + ": No such file or directory (os error 2)");

  // Renaming over a non-empty directory fails; the directory stays and no
  // temporary file is left beside it.
  const fs::path d = dir.path() / "occupied";
  fs::create_directories(d / "child");
  auto occupied = write_file_atomic(d, "bytes");
  ASSERT_FALSE(occupied.ok());
  EXPECT_TRUE(occupied.error().starts_with("failed to replace " + d.string() + ": "))
      << occupied.error();
  EXPECT_EQ(occupied.error().find(".tmp-"), std::string::npos) << occupied.error();
  EXPECT_TRUE(fs::is_directory(d / "child"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReadFile, MissingFileError) {
  TempDir dir;
  auto r = read_file(dir.path() / "absent");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to read " + (dir.path() / "absent").string() +
                           ": No such file or directory (os error 2)");
}

TEST(Uuid, VersionFourLowerCaseAndDistinct) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Clock, NowIsAfter2020) { EXPECT_GT(now_ms(), 1577836800000); }

// Pages of the file that are in the system's cache.
std::size_t cached_pages(const fs::path& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  std::size_t count = 0;
  if (::mincore(map, size, resident.data()) == 0)
    for (unsigned char r : resident) count += r & 1;
  ::munmap(map, size);
  return count;
}

TEST(WriteBehind, StartsWritebackAndReleasesWhatIsDurable) {
  TempDir dir;
  WriteBehind none("");
  none.start();
  none.release_from(0);
  EXPECT_EQ(none.size(), std::nullopt);
  WriteBehind missing((dir.path() / "missing").string());
  missing.start();
  EXPECT_EQ(missing.size(), std::nullopt);

  const fs::path path = dir.path() / "data";
  auto fd = create_exclusive(path, 0600);
  ASSERT_TRUE(fd.ok()) << fd.error();
  WriteBehind behind(path.string());
  // Its descriptor is taken at once: its first use opens nothing more.
  const auto descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto opened = descriptors();
  std::string written;
  for (int i = 0; i < 64; ++i) {
    const std::string block(64 * 1024, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::write(*fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    written += block;
    if (i % 16 == 15) behind.start();
  }
  EXPECT_EQ(descriptors(), opened);
  ASSERT_EQ(::fdatasync(*fd), 0);
  ::close(*fd);
  EXPECT_EQ(behind.size(), written.size());

  // Released from the middle: the first half stays cached, the rest goes
  // (memory file systems keep their pages: nothing to see there).
  struct statfs fs_info;
  ASSERT_EQ(::statfs(path.c_str(), &fs_info), 0);
  if (fs_info.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a memory file system keeps its pages";
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = written.size() / page;
  EXPECT_EQ(cached_pages(path, written.size()), pages);
  behind.release_from(written.size() / 2);
  EXPECT_EQ(cached_pages(path, written.size()), pages / 2);

  auto read = read_file(path);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, written);
}

}  // namespace
}  // namespace brelvo::platform
