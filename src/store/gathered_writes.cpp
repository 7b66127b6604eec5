#include "store/gathered_writes.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace brelvo::store {

namespace {

// The most bytes gathered before they go to the file: the default VFS takes
// less than 128 KiB in one write (it was made for writes of one page).
constexpr int kGatherBytes = 120 << 10;

sqlite3_vfs* g_gather_base = nullptr;  // the default VFS, set once at registration

// The journal of a rollback: "<database>-journal".
constexpr std::string_view kJournalSuffix = "-journal";

// One open file: ours first, the default VFS's file right behind it.
struct GatherFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool gathers;   // the main database file or its journal: writes are gathered
  bool journal;   // the journal of `database`
  char* held;     // kGatherBytes once the first write came; null before
  int held_size;  // bytes gathered, to go at held_at
  sqlite3_int64 held_at;
  // The database's file name (without the journal's suffix); it lives as
  // long as the file is open.
  std::string_view database;
};
static_assert(sizeof(GatherFile) % 8 == 0, "the default VFS's file follows ours");

GatherFile* gather_file(sqlite3_file* file) { return reinterpret_cast<GatherFile*>(file); }

// Writes what is gathered, if anything. On a failure the bytes are dropped
// and the write's error returned: SQLite then fails the transaction and
// undoes it from its journal.
int gather_flush(GatherFile* f) {
  if (f->held_size == 0) return SQLITE_OK;
  const int size = f->held_size;
  f->held_size = 0;
  return f->real->pMethods->xWrite(f->real, f->held, size, f->held_at);
}

// The open journals. A journal's pages must be in its file before the
// database's pages they keep are overwritten (SQLite syncs the journal
// first unless told not to, and then only the order of writes protects a
// crashed process's database): every write to a database first writes out
// what its journal holds. Only the connection that writes the database has
// its journal open, on the thread that writes: the journal's bytes are
// never flushed from two threads at once.
std::mutex g_journals_mutex;
std::vector<GatherFile*> g_journals;
std::atomic<int> g_journal_count{0};

void add_journal(GatherFile* f) {
  std::lock_guard lock(g_journals_mutex);
  g_journals.push_back(f);
  g_journal_count.fetch_add(1, std::memory_order_relaxed);
}

void remove_journal(GatherFile* f) {
  std::lock_guard lock(g_journals_mutex);
  std::erase(g_journals, f);
  g_journal_count.fetch_sub(1, std::memory_order_relaxed);
}

// Writes out what the journals of `db` hold.
int flush_journals_of(const GatherFile* db) {
  if (g_journal_count.load(std::memory_order_relaxed) == 0) return SQLITE_OK;
  std::lock_guard lock(g_journals_mutex);
  for (GatherFile* journal : g_journals) {
    if (journal->held_size == 0 || journal->database != db->database) continue;
    if (int rc = gather_flush(journal); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int gather_close(sqlite3_file* file) {
  GatherFile* f = gather_file(file);
  if (f->journal) remove_journal(f);
  const int flushed = gather_flush(f);
  sqlite3_free(f->held);
  f->held = nullptr;
  const int closed = f->real->pMethods->xClose(f->real);
  return flushed != SQLITE_OK ? flushed : closed;
}

int gather_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  GatherFile* f = gather_file(file);
  if (f->held_size > 0 && offset < f->held_at + f->held_size && offset + amount > f->held_at) {
    if (int rc = gather_flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int gather_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatherFile* f = gather_file(file);
  if (!f->gathers) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (!f->journal) {
    if (int rc = flush_journals_of(f); rc != SQLITE_OK) return rc;
  }
  const bool continues = f->held_size > 0 && offset == f->held_at + f->held_size;
  if (!continues || f->held_size + amount > kGatherBytes) {
    if (int rc = gather_flush(f); rc != SQLITE_OK) return rc;
  }
  if (amount > kGatherBytes) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (!f->held) {
    f->held = static_cast<char*>(sqlite3_malloc(kGatherBytes));
    if (!f->held) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  if (f->held_size == 0) f->held_at = offset;
  std::memcpy(f->held + f->held_size, data, static_cast<std::size_t>(amount));
  f->held_size += amount;
  return SQLITE_OK;
}

int gather_truncate(sqlite3_file* file, sqlite3_int64 size) {
  GatherFile* f = gather_file(file);
  if (int rc = gather_flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int gather_sync(sqlite3_file* file, int flags) {
  GatherFile* f = gather_file(file);
  if (int rc = gather_flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int gather_file_size(sqlite3_file* file, sqlite3_int64* size) {
  GatherFile* f = gather_file(file);
  const int rc = f->real->pMethods->xFileSize(f->real, size);
  // Gathered bytes only ever lie within the file or extend it.
  if (rc == SQLITE_OK && f->held_size > 0 && f->held_at + f->held_size > *size)
    *size = f->held_at + f->held_size;
  return rc;
}

int gather_lock(sqlite3_file* file, int level) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xLock(f->real, level);
}

int gather_unlock(sqlite3_file* file, int level) {
  GatherFile* f = gather_file(file);
  // Another connection may read the file once the lock is released.
  const int flushed = gather_flush(f);
  const int unlocked = f->real->pMethods->xUnlock(f->real, level);
  return flushed != SQLITE_OK ? flushed : unlocked;
}

int gather_check_reserved(sqlite3_file* file, int* out) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int gather_file_control(sqlite3_file* file, int op, void* arg) {
  GatherFile* f = gather_file(file);
  // A control may look at or change the file behind SQLite's back.
  if (int rc = gather_flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int gather_sector_size(sqlite3_file* file) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xSectorSize(f->real);
}

int gather_device_characteristics(sqlite3_file* file) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int gather_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int gather_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void gather_shm_barrier(sqlite3_file* file) {
  GatherFile* f = gather_file(file);
  f->real->pMethods->xShmBarrier(f->real);
}

int gather_shm_unmap(sqlite3_file* file, int delete_flag) {
  GatherFile* f = gather_file(file);
  return f->real->pMethods->xShmUnmap(f->real, delete_flag);
}

// Version 2: no memory-mapped reads, which would not see gathered bytes.
constexpr sqlite3_io_methods kGatherMethods = {
    2,
    gather_close,
    gather_read,
    gather_write,
    gather_truncate,
    gather_sync,
    gather_file_size,
    gather_lock,
    gather_unlock,
    gather_check_reserved,
    gather_file_control,
    gather_sector_size,
    gather_device_characteristics,
    gather_shm_map,
    gather_shm_lock,
    gather_shm_barrier,
    gather_shm_unmap,
    nullptr,
    nullptr,
};

int gather_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  GatherFile* f = gather_file(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->gathers = false;
  f->journal = false;
  f->database = {};
  if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
    f->gathers = true;
    f->database = name;
  } else if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL)) {
    const std::string_view journal = name;
    if (journal.ends_with(kJournalSuffix)) {
      f->gathers = f->journal = true;
      f->database = journal.substr(0, journal.size() - kJournalSuffix.size());
    }
  }
  f->held = nullptr;
  f->held_size = 0;
  f->held_at = 0;
  f->real->pMethods = nullptr;
  const int rc = g_gather_base->xOpen(g_gather_base, name, f->real, flags, out_flags);
  // A failed open leaves the file without methods: nothing to close.
  if (rc != SQLITE_OK) return rc;
  if (f->real->pMethods->iVersion < 2) {
    // Every default VFS has them; without, this layer cannot stand in.
    f->real->pMethods->xClose(f->real);
    return SQLITE_CANTOPEN;
  }
  f->base.pMethods = &kGatherMethods;
  if (f->journal) add_journal(f);
  return SQLITE_OK;
}

int gather_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_gather_base->xDelete(g_gather_base, name, sync_dir);
}
int gather_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_gather_base->xAccess(g_gather_base, name, flags, out);
}
int gather_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_gather_base->xFullPathname(g_gather_base, name, size, out);
}
void* gather_dl_open(sqlite3_vfs*, const char* name) {
  return g_gather_base->xDlOpen(g_gather_base, name);
}
void gather_dl_error(sqlite3_vfs*, int size, char* out) {
  g_gather_base->xDlError(g_gather_base, size, out);
}
void (*gather_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_gather_base->xDlSym(g_gather_base, handle, symbol);
}
void gather_dl_close(sqlite3_vfs*, void* handle) { g_gather_base->xDlClose(g_gather_base, handle); }
int gather_randomness(sqlite3_vfs*, int size, char* out) {
  return g_gather_base->xRandomness(g_gather_base, size, out);
}
int gather_sleep(sqlite3_vfs*, int micros) { return g_gather_base->xSleep(g_gather_base, micros); }
int gather_current_time(sqlite3_vfs*, double* out) {
  return g_gather_base->xCurrentTime(g_gather_base, out);
}
int gather_last_error(sqlite3_vfs*, int size, char* out) {
  return g_gather_base->xGetLastError(g_gather_base, size, out);
}
int gather_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  if (g_gather_base->iVersion >= 2 && g_gather_base->xCurrentTimeInt64)
    return g_gather_base->xCurrentTimeInt64(g_gather_base, out);
  double days = 0;
  const int rc = g_gather_base->xCurrentTime(g_gather_base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs g_gather_vfs;

const char* register_gathered_writes() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (!base) return nullptr;
  g_gather_base = base;
  g_gather_vfs = sqlite3_vfs{};
  g_gather_vfs.iVersion = 2;
  g_gather_vfs.szOsFile = static_cast<int>(sizeof(GatherFile)) + base->szOsFile;
  g_gather_vfs.mxPathname = base->mxPathname;
  g_gather_vfs.zName = "brelvo-gathered";
  g_gather_vfs.xOpen = gather_open;
  g_gather_vfs.xDelete = gather_delete;
  g_gather_vfs.xAccess = gather_access;
  g_gather_vfs.xFullPathname = gather_full_pathname;
  g_gather_vfs.xDlOpen = gather_dl_open;
  g_gather_vfs.xDlError = gather_dl_error;
  g_gather_vfs.xDlSym = gather_dl_sym;
  g_gather_vfs.xDlClose = gather_dl_close;
  g_gather_vfs.xRandomness = gather_randomness;
  g_gather_vfs.xSleep = gather_sleep;
  g_gather_vfs.xCurrentTime = gather_current_time;
  g_gather_vfs.xGetLastError = gather_last_error;
  g_gather_vfs.xCurrentTimeInt64 = gather_current_time_int64;
  if (sqlite3_vfs_register(&g_gather_vfs, 0) != SQLITE_OK) return nullptr;
  return g_gather_vfs.zName;
}

}  // namespace

const char* gathered_writes_vfs() {
  static std::once_flag once;
  static const char* name = nullptr;
  std::call_once(once, [] { name = register_gathered_writes(); });
  return name;
}

}  // namespace brelvo::store
