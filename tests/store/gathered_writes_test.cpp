// The store's database file through the layer that gathers its writes: what
// one connection writes reads back the same, in its own transaction and
// from another connection, and a transaction undone leaves the file as it
// was; a journal's gathered records are in its file before its database is
// written.
#include "store/gathered_writes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store_test_support.h"
#include "support/temp_dir.h"

namespace brelvo::store::testing {
namespace {

// A text of `size` bytes that differs from one `seed` to the next and along
// its length, so that a page read from the wrong place shows.
std::string patterned(int seed, std::size_t size) {
  std::string out(size, ' ');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>('a' + (i / 97 + static_cast<std::size_t>(seed) * 7) % 26);
  return out;
}

TEST(GatheredWritesTest, LargeRowsReadBackInTheirTransactionAndAfterFromAnotherConnection) {
  const char* vfs = gathered_writes_vfs();
  ASSERT_NE(vfs, nullptr);
  brelvo::testing::TempDir dir;
  const fs::path path = dir.path() / "gathered.db";
  RawDb writer(path, vfs);
  // A cache of a few pages makes SQLite write pages out mid-transaction and
  // read them back, some while they are still gathered.
  writer.exec("PRAGMA cache_size=8");
  writer.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  std::vector<std::string> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(patterned(i, 300'000 + 4'099 * i));
  rows.push_back("small");

  writer.exec("BEGIN");
  for (const std::string& row : rows) writer.run("INSERT INTO t(v) VALUES(?1)", {row});
  EXPECT_EQ(writer.column("SELECT v FROM t ORDER BY id"), rows);
  writer.exec("COMMIT");

  {
    RawDb reader(path);  // the default VFS, while the writer stays open
    EXPECT_EQ(reader.column("SELECT v FROM t ORDER BY id"), rows);
    EXPECT_EQ(reader.scalar("PRAGMA integrity_check"), "ok");
  }

  // Undone: the file is back to the rows committed and to its size.
  const auto size_before = fs::file_size(path);
  writer.exec("BEGIN");
  writer.run("INSERT INTO t(v) VALUES(?1)", {patterned(9, 700'000)});
  writer.run("UPDATE t SET v=?1 WHERE id=1", {patterned(10, 20'000)});
  writer.exec("ROLLBACK");
  EXPECT_EQ(fs::file_size(path), size_before);
  RawDb reader(path);
  EXPECT_EQ(reader.column("SELECT v FROM t ORDER BY id"), rows);
  EXPECT_EQ(reader.scalar("PRAGMA integrity_check"), "ok");
}

// One file opened through a VFS, closed at the end of the scope.
class VfsFile {
 public:
  VfsFile(sqlite3_vfs* vfs, const char* name, int flags)
      : storage_(static_cast<std::size_t>(vfs->szOsFile) / 8 + 1) {
    opened_ = vfs->xOpen(vfs, name, file(), flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                         nullptr) == SQLITE_OK;
  }
  ~VfsFile() {
    if (opened_) file()->pMethods->xClose(file());
  }
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;
  bool opened() const { return opened_; }
  int write(const std::string& bytes, sqlite3_int64 at) {
    return file()->pMethods->xWrite(file(), bytes.data(), static_cast<int>(bytes.size()), at);
  }

 private:
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }
  std::vector<std::uint64_t> storage_;
  bool opened_ = false;
};

TEST(GatheredWritesTest, AJournalsRecordsAreInItsFileBeforeItsDatabaseIsWritten) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(gathered_writes_vfs());
  ASSERT_NE(vfs, nullptr);
  brelvo::testing::TempDir dir;
  const std::string db = (dir.path() / "j.db").string();
  const std::string journal_path = db + "-journal";
  // Names laid out as SQLite hands them to a VFS.
  sqlite3_filename names =
      sqlite3_create_filename(db.c_str(), journal_path.c_str(), (db + "-wal").c_str(), 0, nullptr);
  ASSERT_NE(names, nullptr);
  {
    VfsFile database(vfs, names, SQLITE_OPEN_MAIN_DB);
    VfsFile journal(vfs, sqlite3_filename_journal(names), SQLITE_OPEN_MAIN_JOURNAL);
    ASSERT_TRUE(database.opened() && journal.opened());
    // A journal's records as SQLite writes them: page number, page, checksum.
    sqlite3_int64 at = 0;
    for (int page = 0; page < 3; ++page) {
      for (const std::string& piece :
           {std::string(4, 'n'), patterned(page, 4096), std::string(4, 'c')}) {
        ASSERT_EQ(journal.write(piece, at), SQLITE_OK);
        at += static_cast<sqlite3_int64>(piece.size());
      }
    }
    EXPECT_EQ(fs::file_size(journal_path), 0u) << "the records are gathered";
    ASSERT_EQ(database.write(patterned(7, 4096), 0), SQLITE_OK);
    EXPECT_EQ(fs::file_size(journal_path), static_cast<std::uintmax_t>(at));
  }
  sqlite3_free_filename(names);
}

}  // namespace
}  // namespace brelvo::store::testing
