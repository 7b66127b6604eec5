// The store's statement reuse and the group commit of flow and WebSocket
// message inserts.
#include "store/store_internals.h"

#include <sqlite3.h>

#include <string>

namespace brelvo::store {

namespace {

// Bytes of rows written between two starts of the database's writeback.
constexpr std::size_t kWritebackEvery = 2u << 20;
// A committed batch of at least this many bytes of rows leaves the cache.
constexpr std::size_t kReleaseBatchBytes = 8u << 20;
// A batch of small rows dirties a page of the id index for nearly every
// flow, at random places in it (the ids are random). SQLite's 2 MB page
// cache is full after about 500 of them; from then on every page it takes
// spills a dirty one to the file, and the journal must be synced before
// each spill: a batch of 2,000 flows synced 9-12 times instead of 3-4 and
// wrote its index pages more than once, and the next batch read most of
// them back. Such a batch gets a 16 MB cache, which holds its dirty pages to
// the commit and keeps the index's pages for the next batch while batches
// follow one another. Once the writer runs dry the cache is cut back to the
// default size, freeing what it held above that. A batch of large rows,
// whose pages are mostly its bodies' and written once, keeps the default,
// so that its memory stays bounded as before.
constexpr int kSmallRowsCacheKib = 16000;
constexpr std::size_t kSmallRowBytes = 16u << 10;  // largest mean row size of such a batch

std::string main_database_path(sqlite3* db) {
  const char* path = sqlite3_db_filename(db, "main");
  return path ? path : "";  // empty for a temporary or in-memory database
}

}  // namespace

Store::Internals::Internals(Store& owner)
    : store(owner),
      statements(owner.db_),
      db_write_behind(main_database_path(owner.db_)),
      writer([this](std::vector<GroupCommit::Row>& rows) { return write_rows(rows); }) {}

std::optional<std::int64_t> Store::Internals::data_version() {
  auto stmt = statements.get("PRAGMA data_version");
  if (!stmt) return std::nullopt;
  auto row = (*stmt)->step();
  if (!row || !row.value() || (*stmt)->column_type(0) != SQLITE_INTEGER) return std::nullopt;
  return (*stmt)->column_int64(0);
}

Result<> Store::Internals::insert_flow(const GroupCommit::Row& row) {
  auto stmt = statements.get("INSERT OR REPLACE INTO flows VALUES(?1,?2,?3)");
  if (!stmt) return Error{stmt.error()};
  if (auto b = (*stmt)->bind_text(1, row.id); !b) return b;
  // The row outlives the lease, which resets the statement.
  if (auto b = (*stmt)->bind_text_in_place(2, row.json); !b) return b;
  if (auto b = (*stmt)->bind_int64(3, row.started); !b) return b;
  auto ran = (*stmt)->run();
  // The new row may have taken the row id of a row it replaced.
  summaries.evict(sqlite3_last_insert_rowid(store.db_));
  return ran;
}

Result<> Store::Internals::insert_websocket_message(const GroupCommit::Row& row) {
  auto stmt = statements.get("INSERT OR REPLACE INTO websocket_messages VALUES(?1,?2,?3,?4)");
  if (!stmt) return Error{stmt.error()};
  if (auto b = (*stmt)->bind_text(1, row.id); !b) return b;
  if (auto b = (*stmt)->bind_text(2, row.flow_id); !b) return b;
  if (auto b = (*stmt)->bind_text_in_place(3, row.json); !b) return b;
  if (auto b = (*stmt)->bind_int64(4, row.started); !b) return b;
  return (*stmt)->run();
}

std::vector<Result<>> Store::Internals::write_rows(std::vector<GroupCommit::Row>& rows) {
  const auto insert = [this](const GroupCommit::Row& row) {
    return row.table == GroupCommit::Table::Flows ? insert_flow(row)
                                                  : insert_websocket_message(row);
  };
  std::lock_guard lock(store.connection_mutex_);
  std::vector<Result<>> results;
  results.reserve(rows.size());
  std::size_t flows = 0;
  std::size_t batch_bytes = 0;
  for (const GroupCommit::Row& row : rows) {
    flows += row.table == GroupCommit::Table::Flows;
    batch_bytes += row.json.size();
  }
  if (rows.size() > 1) {
    // One transaction for all: every row is durable once COMMIT returns. A
    // row that fails alone keeps its own error; a failure that ends the
    // transaction (or a failing COMMIT) loses the rows written before it, so
    // then every row is written again on its own below.
    bool whole = false;
    // Rows this large are appended at the file's end: what the batch adds
    // lies beyond the size it had before.
    const std::optional<std::uint64_t> size_before =
        batch_bytes >= kReleaseBatchBytes ? db_write_behind.size() : std::nullopt;
    size_cache_for(batch_bytes / rows.size() <= kSmallRowBytes);
    if (auto tx = sql::Transaction::begin(store.db_); tx) {
      whole = true;
      std::size_t unstarted = 0;  // bytes written since the writeback was started
      for (const GroupCommit::Row& row : rows) {
        if (unstarted >= kWritebackEvery) {
          db_write_behind.start();
          unstarted = 0;
        }
        unstarted += row.json.size();
        auto inserted = insert(row);
        if (!inserted && sqlite3_get_autocommit(store.db_)) {
          whole = false;
          break;
        }
        results.push_back(std::move(inserted));
      }
      if (whole && !tx->commit()) whole = false;
      if (whole && size_before) db_write_behind.release_from(*size_before);
    }
    if (whole) {
      shrink_cache_if_idle(flows);
      return results;
    }
    results.clear();
  }
  for (const GroupCommit::Row& row : rows) results.push_back(insert(row));
  shrink_cache_if_idle(flows);
  return results;
}

void Store::Internals::size_cache_for(bool small_rows) {
  const int kib = small_rows ? kSmallRowsCacheKib : kDefaultCacheKib;
  if (kib == cache_kib) return;
  const std::string pragma = "PRAGMA cache_size=-" + std::to_string(kib);
  if (sqlite3_exec(store.db_, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
    cache_kib = kib;
}

void Store::Internals::shrink_cache_if_idle(std::size_t written_flows) {
  if (cache_kib != kDefaultCacheKib && writer.backlog_rows() <= written_flows)
    size_cache_for(false);
}

}  // namespace brelvo::store
