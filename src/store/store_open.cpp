// Opening the store: locating and migrating the data, opening the connection,
// the schema, and loading the settings into memory.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/os_error.h"
#include "store/gathered_writes.h"
#include "store/settings_codec.h"
#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS flows(id TEXT PRIMARY KEY, data TEXT NOT NULL, started INTEGER "
    "NOT NULL); CREATE TABLE IF NOT EXISTS rules(id TEXT PRIMARY KEY, data TEXT NOT NULL); CREATE "
    "TABLE IF NOT EXISTS websocket_messages(id TEXT PRIMARY KEY, flow_id TEXT NOT NULL, data TEXT "
    "NOT NULL, started INTEGER NOT NULL); CREATE INDEX IF NOT EXISTS websocket_messages_flow ON "
    "websocket_messages(flow_id, started); CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY "
    "KEY, value TEXT NOT NULL);";

// The traffic list reads the newest rows by start time on every poll; without
// this index SQLite scans (and pages in) every stored flow to sort them. It
// gives the same rows in the same order, so older databases simply gain it.
constexpr const char* kListingIndex = "CREATE INDEX IF NOT EXISTS flows_started ON flows(started);";

// The files SQLite keeps beside a database while it is being written. A
// journal left by an interrupted transaction holds the pages needed to undo
// it, so it must stay paired with its database.
constexpr const char* kSidecarSuffixes[] = {"-journal", "-wal", "-shm"};

bool stat_ok(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool lstat_ok(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
  return fs::path(path.native() + suffix);
}

// Creates `dir` and any missing parents (new ones 0700); an existing directory
// is accepted. The error is the system's text alone.
Result<> make_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto made = make_dirs(parent); !made) return made;
      if (::mkdir(dir.c_str(), 0700) == 0) return {};
      err = errno;
    }
  }
  if (is_dir(dir)) return {};
  return Error{platform::os_error_text(err)};
}

// Moves "varnole.db" to "brelvo.db" when only the former exists. Its journal
// files go first: a hot journal that stayed behind would leave the moved
// database with a half-written transaction and nothing to undo it.
Result<> migrate_database(const fs::path& dir, const fs::path& db_path) {
  fs::path old_path = dir / "varnole.db";
  if (stat_ok(db_path) || !stat_ok(old_path)) return {};
  for (const char* suffix : kSidecarSuffixes) {
    fs::path from = with_suffix(old_path, suffix);
    if (!lstat_ok(from)) continue;
    if (::rename(from.c_str(), with_suffix(db_path, suffix).c_str()) != 0)
      return Error{"Failed to migrate database: " + platform::os_error_text(errno)};
  }
  if (::rename(old_path.c_str(), db_path.c_str()) != 0)
    return Error{"Failed to migrate database: " + platform::os_error_text(errno)};
  return {};
}

// Makes sure the database file exists and is private (0600) before SQLite
// opens it; SQLite gives its journal files the database file's mode. Any
// failure here is left for SQLite to report when it opens the file.
void prepare_private_file(const fs::path& db_path) {
  int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    (void)::fchmod(fd, st.st_mode & 0600);
  ::close(fd);
}

Result<sqlite3*> open_connection(const fs::path& db_path) {
  if (sqlite3_threadsafe() == 0)
    return Error{"SQLite was compiled or configured for single-threaded use only"};
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &db, flags, gathered_writes_vfs());
  if (rc != SQLITE_OK) {
    std::string text = db ? sql::error_text(db) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) text += ": " + db_path.string();
    sqlite3_close(db);
    return Error{std::move(text)};
  }
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
    std::string text = sql::error_text(db);
    sqlite3_close(db);
    return Error{std::move(text)};
  }
  return db;
}

// The first row's value of a settings key, when it is text. Any failure, no
// row or another type gives none.
std::optional<std::string> read_setting(sqlite3* db, const char* select) {
  auto stmt = sql::Statement::prepare(db, select);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !row.value()) return std::nullopt;
  auto text = stmt->column_text(0);
  if (!text) return std::nullopt;
  return std::string(*text);
}

bool read_flag(sqlite3* db, const char* select) {
  auto value = read_setting(db, select);
  return value && *value == "true";
}

std::vector<std::string> read_list(sqlite3* db, const char* select) {
  auto value = read_setting(db, select);
  if (!value) return {};
  auto list = decode_domain_list(*value);
  return list ? std::move(*list) : std::vector<std::string>{};
}

}  // namespace

Result<std::shared_ptr<Store>> Store::open(const fs::path& database) {
  // An absolute path keeps SQLite from reading a directory name that begins
  // with "file:" as a URI with parameters.
  std::error_code ec;
  fs::path db_path = database;
  if (fs::path absolute = fs::absolute(database, ec); !ec) db_path = absolute;
  fs::path dir = db_path.parent_path();
  fs::path old_dir = dir.parent_path() / "varnole";

  if (!stat_ok(dir) && stat_ok(old_dir)) {
    if (::rename(old_dir.c_str(), dir.c_str()) != 0)
      return Error{"Failed to migrate Varnole data: " + platform::os_error_text(errno)};
  }
  if (auto made = make_dirs(dir); !made) return Error{made.error()};
  if (auto moved = migrate_database(dir, db_path); !moved) return Error{moved.error()};

  prepare_private_file(db_path);
  auto connection = open_connection(db_path);
  if (!connection) return Error{connection.error()};
  sqlite3* db = connection.value();
  if (auto schema = sql::exec(db, kSchema); !schema) {
    sqlite3_close(db);
    return Error{schema.error()};
  }
  if (auto index = sql::exec(db, kListingIndex); !index) {
    sqlite3_close(db);
    return Error{index.error()};
  }

  std::shared_ptr<Store> store(new Store(db));
  store->no_caching_.enabled = read_flag(db, "SELECT value FROM settings WHERE key='no_caching'");
  store->no_caching_.only = read_flag(db, "SELECT value FROM settings WHERE key='no_caching_only'");
  store->no_caching_.domains =
      read_list(db, "SELECT value FROM settings WHERE key='no_caching_domains'");
  store->passthrough_enabled_ =
      read_flag(db, "SELECT value FROM settings WHERE key='passthrough_enabled'");
  store->passthrough_domains_ =
      read_list(db, "SELECT value FROM settings WHERE key='passthrough_domains'");
  return store;
}

Store::Store(sqlite3* db) : db_(db), internals_(std::make_unique<Internals>(*this)) {}

Store::~Store() {
  internals_.reset();  // writes the flows still queued and finalizes the statements
  sqlite3_close(db_);
}

}  // namespace brelvo::store
