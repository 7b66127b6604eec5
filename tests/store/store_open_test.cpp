// Opening the store: first start, private files, the earlier edition's data,
// failures, and the settings loaded into memory.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "store_test_support.h"
#include "support/files.h"

namespace brelvo::store::testing {
namespace {

unsigned mode_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

using brelvo::testing::read_bytes;
using brelvo::testing::write_bytes;

// A database of the earlier edition holding `count` flows.
void make_legacy_db(const fs::path& path, int count) {
  fs::create_directories(path.parent_path());
  RawDb db(path);
  db.exec(
      "CREATE TABLE flows(id TEXT PRIMARY KEY, data TEXT NOT NULL, started INTEGER NOT NULL);"
      "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO settings VALUES('passthrough_enabled','true');"
      "INSERT INTO settings VALUES('passthrough_domains','[\"bank.example\"]');"
      "BEGIN");
  for (int i = 0; i < count; ++i) {
    auto flow = make_flow("legacy-" + std::to_string(i), 1000 + i);
    db.run("INSERT INTO flows VALUES(?1,?2,?3)",
           {flow.id, json_of(flow), std::to_string(flow.started_at)});
  }
  db.exec("COMMIT");
}

TEST_F(StoreTest, FirstStartCreatesPrivateDirectoryAndEmptySchema) {
  Store& store = open();
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(db_path()), 0600u);

  RawDb db(db_path());
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"flows", "flows_started", "rules", "settings",
                                      "sqlite_autoindex_flows_1", "sqlite_autoindex_rules_1",
                                      "sqlite_autoindex_settings_1",
                                      "sqlite_autoindex_websocket_messages_1", "websocket_messages",
                                      "websocket_messages_flow"}));
  EXPECT_EQ(db.scalar("SELECT journal_mode FROM pragma_journal_mode"), "delete");
  // No page size is chosen: a new database has the one SQLite gives any new
  // file, as a database made outside the store shows.
  {
    RawDb reference(base() / "reference.db");
    reference.exec("CREATE TABLE t(x)");
    EXPECT_EQ(db.scalar("SELECT page_size FROM pragma_page_size"),
              reference.scalar("SELECT page_size FROM pragma_page_size"));
  }
  auto stats = store.database_stats();
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(std::to_string(stats->page_size), db.scalar("SELECT page_size FROM pragma_page_size"));

  EXPECT_FALSE(store.passthrough_enabled());
  EXPECT_TRUE(store.passthrough_domains().empty());
  EXPECT_EQ(store.no_caching_config(), model::NoCachingConfig{});
  EXPECT_EQ(store.auto_system_proxy_preference(), std::nullopt);
  EXPECT_EQ(store.flow_count().value(), 0);

  // SQLite gives its journal the database file's mode: it stays private too.
  db.exec("BEGIN; INSERT INTO rules VALUES('r','{}')");
  EXPECT_EQ(mode_of(fs::path(db_path().string() + "-journal")), 0600u);
  db.exec("ROLLBACK");
}

TEST_F(StoreTest, ExistingDatabaseBecomesPrivateAndKeepsItsRows) {
  open().add_flow(make_flow("a", 1)).value();
  ASSERT_EQ(::chmod(db_path().c_str(), 0644), 0);
  Store& store = open();
  EXPECT_EQ(mode_of(db_path()), 0600u);
  EXPECT_EQ(store.flow_count().value(), 1);
}

TEST_F(StoreTest, ExistingDatabaseKeepsItsPageSize) {
  make_legacy_db(db_path(), 0);  // SQLite's default pages
  {
    RawDb db(db_path());
    ASSERT_EQ(db.scalar("SELECT page_size FROM pragma_page_size"), "4096");
  }
  Store& store = open();
  store.add_flow(make_flow("a", 1)).value();
  RawDb db(db_path());
  EXPECT_EQ(db.scalar("SELECT page_size FROM pragma_page_size"), "4096");
  EXPECT_EQ(store.flow_count().value(), 1);
}

TEST_F(StoreTest, MovesEarlierDataDirectoryWhenNoneExists) {
  fs::path old_dir = base() / "varnole";
  make_legacy_db(old_dir / "varnole.db", 3);
  write_bytes(old_dir / "other.txt", "kept");

  Store& store = open();
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_EQ(read_bytes(data_dir() / "other.txt"), "kept");
  EXPECT_FALSE(fs::exists(data_dir() / "varnole.db"));
  EXPECT_EQ(store.flow_count().value(), 3);
  EXPECT_TRUE(store.passthrough_for("bank.example"));
}

TEST_F(StoreTest, LeavesEarlierDataAloneWhenNewDataExists) {
  fs::path old_dir = base() / "varnole";
  open().add_flow(make_flow("new", 1)).value();
  make_legacy_db(old_dir / "varnole.db", 2);
  make_legacy_db(data_dir() / "varnole.db", 4);
  const std::string old_bytes = read_bytes(old_dir / "varnole.db");
  const std::string inner_bytes = read_bytes(data_dir() / "varnole.db");

  Store& store = open();
  EXPECT_EQ(store.flow_count().value(), 1);
  EXPECT_EQ(read_bytes(old_dir / "varnole.db"), old_bytes);
  EXPECT_EQ(read_bytes(data_dir() / "varnole.db"), inner_bytes);
}

TEST_F(StoreTest, MovesEarlierDatabaseFileIntoExistingDirectory) {
  make_legacy_db(data_dir() / "varnole.db", 5);
  Store& store = open();
  EXPECT_FALSE(fs::exists(data_dir() / "varnole.db"));
  EXPECT_EQ(store.flow_count().value(), 5);
  // The schema batch completed the earlier database's tables.
  EXPECT_TRUE(store.rules().value().empty());
}

// The earlier edition may have stopped in the middle of a transaction. Its
// database file then holds half-written pages and only the journal beside it
// can restore them: the journal has to move with the file.
struct InterruptedCase {
  const char* name;
  const char* journal_mode;     // of the earlier database
  const char* interrupted_sql;  // runs in an open transaction (or outside, for WAL)
  std::vector<const char*> sidecars;
};

TEST_F(StoreTest, MovesJournalFilesWithEarlierDatabase) {
  const InterruptedCase cases[] = {
      // A large update with a tiny page cache spills changed pages into the
      // database file before commit: the journal is hot.
      {"rollback journal",
       "DELETE",
       "PRAGMA cache_size=1; BEGIN; UPDATE flows SET data=printf('%.*c', 20000, 'x');",
       {"-journal"}},
      // Committed rows that are still only in the write-ahead log.
      {"write-ahead log",
       "WAL",
       "DELETE FROM flows WHERE rowid > 30; INSERT INTO flows SELECT id || '-2', data, started "
       "FROM flows;",
       {"-wal", "-shm"}},
  };
  for (const InterruptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    fs::path origin = base() / "origin" / "varnole.db";
    make_legacy_db(origin, 40);
    {
      RawDb setup(origin);
      setup.exec(std::string("PRAGMA journal_mode=") + c.journal_mode);
    }
    const std::string before_bytes = read_bytes(origin);
    auto expected_count = std::string(c.journal_mode) == "WAL" ? 60 : 40;

    // Copy the files while the writer is stopped mid-way, as a crash leaves them.
    fs::create_directories(data_dir());
    {
      RawDb writer(origin);
      writer.exec("PRAGMA wal_autocheckpoint=0");
      writer.exec(c.interrupted_sql);
      for (const char* suffix : c.sidecars) {
        fs::path from(origin.string() + suffix);
        ASSERT_TRUE(fs::exists(from)) << from;
        fs::copy_file(from, fs::path((data_dir() / "varnole.db").string() + suffix));
      }
      fs::copy_file(origin, data_dir() / "varnole.db");
      ASSERT_GT(fs::file_size(fs::path(origin.string() + c.sidecars[0])), 0u);
      if (std::string(c.journal_mode) == "DELETE") {
        ASSERT_NE(read_bytes(data_dir() / "varnole.db"), before_bytes)
            << "the fixture should leave changed pages in the database file";
      }
      writer.exec("PRAGMA wal_autocheckpoint=1000");
      if (std::string(c.journal_mode) == "DELETE") writer.exec("ROLLBACK");
    }

    Store& store = open();
    for (const char* suffix : c.sidecars)
      EXPECT_FALSE(fs::exists(fs::path((data_dir() / "varnole.db").string() + suffix)));
    auto count = store.flow_count();
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(count.value(), expected_count);
    auto flow = store.flow_by_id("legacy-7");
    ASSERT_TRUE(flow.ok()) << flow.error();
    ASSERT_TRUE(flow.value().has_value());
    EXPECT_EQ(flow.value()->response_body, "body of legacy-7");
    EXPECT_EQ(store.flows("").value().flows.size(), static_cast<std::size_t>(expected_count));
    RawDb check(db_path());
    EXPECT_EQ(check.scalar("PRAGMA integrity_check"), "ok");
  }
}

TEST_F(StoreTest, OpenFailuresReportTheirCause) {
  struct Case {
    const char* name;
    std::function<void(StoreTest&)> arrange;
    std::string error;  // "{db}" stands for the database path
  };
  const Case cases[] = {
      {"data directory is a plain file", [](StoreTest& t) { write_bytes(t.data_dir(), "x"); },
       "File exists (os error 17)"},
      {"earlier directory cannot take the new name",
       [](StoreTest& t) {
         fs::create_directories(t.base() / "varnole");
         fs::create_symlink(t.base() / "nowhere", t.data_dir());
       },
       "Failed to migrate Varnole data: Not a directory (os error 20)"},
      {"earlier database cannot take the new name",
       [](StoreTest& t) {
         fs::create_directories(t.data_dir() / "varnole.db");
         fs::create_symlink(t.base() / "nowhere", t.db_path());
       },
       "Failed to migrate database: Not a directory (os error 20)"},
      {"database path is a directory", [](StoreTest& t) { fs::create_directories(t.db_path()); },
       "unable to open database file: {db}"},
      {"database file is not a database",
       [](StoreTest& t) {
         fs::create_directories(t.data_dir());
         write_bytes(t.db_path(), std::string(4096, 'z'));
       },
       "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    std::string want = c.error;
    if (auto at = want.find("{db}"); at != std::string::npos)
      want.replace(at, 4, db_path().string());
    auto opened = Store::open(db_path());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), want);
  }
}

TEST_F(StoreTest, SettingsLoadedAtOpenReadOnlyWellFormedValues) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  // key, SQL value expression
    bool passthrough_enabled;
    std::vector<std::string> passthrough_domains;
    model::NoCachingConfig no_caching;
  };
  using model::NoCachingMode;
  const Case cases[] = {
      {"no rows", {}, false, {}, {}},
      {"exact flags and lists",
       {{"passthrough_enabled", "'true'"},
        {"passthrough_domains", "'[\"a.test\",\"B.test\",\"a.test\"]'"},
        {"no_caching", "'true'"},
        {"no_caching_only", "'true'"},
        {"no_caching_domains", "' \t[\"x.test\"]\r\n'"}},
       true,
       {"a.test", "B.test", "a.test"},
       {true, NoCachingMode::Only, {"x.test"}}},
      {"flags other than the exact text",
       {{"passthrough_enabled", "'TRUE'"}, {"no_caching", "' true'"}, {"no_caching_only", "'1'"}},
       false,
       {},
       {}},
      {"values that are not text",
       {{"passthrough_enabled", "x'74727565'"},  // the bytes of "true" as a blob
        {"passthrough_domains", "x'5b5d'"},
        {"no_caching", "1"}},
       false,
       {},
       {}},
      {"lists that do not decode",
       {{"passthrough_enabled", "'true'"},
        {"passthrough_domains", "'[\"a.test\", 3]'"},
        {"no_caching_domains", "'bare.host'"}},
       true,
       {},
       {}},
      {"list with trailing text or a byte-order mark",
       {{"passthrough_domains", "'[\"a.test\"] x'"},
        {"no_caching_domains", "CAST(x'efbbbf5b2261225d' AS TEXT)"}},  // BOM + ["a"]
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    open();
    close();
    {
      RawDb db(db_path());
      for (const auto& [key, value] : c.rows)
        db.exec("INSERT INTO settings VALUES('" + key + "'," + value + ")");
    }
    Store& store = open();
    EXPECT_EQ(store.passthrough_enabled(), c.passthrough_enabled);
    EXPECT_EQ(store.passthrough_domains(), c.passthrough_domains);
    EXPECT_EQ(store.no_caching_config(), c.no_caching);
  }
}

}  // namespace
}  // namespace brelvo::store::testing
