// The store's database file through the layer that gathers its writes: what
// one connection writes reads back the same, in its own transaction and
// from another connection, and a transaction undone leaves the file as it
// was.
#include "store/gathered_writes.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brelvo::store::testing
