// Statistics, clearing and compaction of the traffic database.
#include <sqlite3.h>

#include <limits>

#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {
namespace {

constexpr std::uint64_t kVacuumMinReclaimableBytes = 16 * 1024 * 1024;
constexpr std::uint64_t kVacuumMinFreePercent = 25;
constexpr const char* kVacuum = "VACUUM; PRAGMA optimize;";

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// Runs a single-row PRAGMA and reads its first column as an unsigned count.
Result<std::uint64_t> pragma_count(sqlite3* db, const char* pragma) {
  auto stmt = sql::Statement::prepare(db, pragma);
  if (!stmt) return Error{stmt.error()};
  auto row = stmt->step();
  if (!row) return Error{row.error()};
  if (!row.value()) return Error{"Query returned no rows"};
  if (stmt->column_type(0) != SQLITE_INTEGER)
    return Error{sql::invalid_column_text(stmt->column_type(0), 0, pragma)};
  std::int64_t value = stmt->column_int64(0);
  if (value < 0) return Error{"Integer " + std::to_string(value) + " out of range at index 0"};
  return static_cast<std::uint64_t>(value);
}

}  // namespace

Result<DatabaseStats> DatabaseStats::read(sqlite3* db) {
  DatabaseStats stats;
  auto page_size = pragma_count(db, "PRAGMA page_size");
  if (!page_size) return Error{page_size.error()};
  auto page_count = pragma_count(db, "PRAGMA page_count");
  if (!page_count) return Error{page_count.error()};
  auto freelist_count = pragma_count(db, "PRAGMA freelist_count");
  if (!freelist_count) return Error{freelist_count.error()};
  stats.page_size = page_size.value();
  stats.page_count = page_count.value();
  stats.freelist_count = freelist_count.value();
  stats.file_bytes = saturating_mul(stats.page_size, stats.page_count);
  stats.reclaimable_bytes = saturating_mul(stats.page_size, stats.freelist_count);
  return stats;
}

std::string DatabaseStats::body() const {
  std::string out;
  out.reserve(128);
  out += "{\"pageSize\":" + std::to_string(page_size);
  out += ",\"pageCount\":" + std::to_string(page_count);
  out += ",\"freelistCount\":" + std::to_string(freelist_count);
  out += ",\"fileBytes\":" + std::to_string(file_bytes);
  out += ",\"reclaimableBytes\":" + std::to_string(reclaimable_bytes);
  out += '}';
  return out;
}

bool vacuum_worthwhile(const DatabaseStats& stats) {
  if (stats.page_count == 0) return false;
  if (stats.reclaimable_bytes < kVacuumMinReclaimableBytes) return false;
  return saturating_mul(stats.freelist_count, 100) / stats.page_count >= kVacuumMinFreePercent;
}

Result<DatabaseStats> Store::database_stats() {
  std::lock_guard lock(connection_mutex_);
  return DatabaseStats::read(db_);
}

Result<ClearResult> Store::clear() {
  std::lock_guard lock(connection_mutex_);
  internals_->summaries.clear();
  internals_->rules.changed();  // the vacuum may renumber the rules' rows
  {
    auto tx = sql::Transaction::begin(db_);
    if (!tx) return Error{tx.error()};
    if (auto d = sql::exec(db_, "DELETE FROM websocket_messages"); !d) return Error{d.error()};
    if (auto d = sql::exec(db_, "DELETE FROM flows"); !d) return Error{d.error()};
    if (auto c = tx->commit(); !c) return Error{c.error()};
  }
  ClearResult result;
  auto before = DatabaseStats::read(db_);
  if (!before) return Error{before.error()};
  result.before = before.value();
  if (vacuum_worthwhile(result.before)) {
    result.vacuumed = true;
    if (auto v = sql::exec(db_, kVacuum); !v) result.vacuum_error = v.error();
  }
  auto after = DatabaseStats::read(db_);
  if (!after) return Error{after.error()};
  result.after = after.value();
  return result;
}

Result<CompactResult> Store::compact() {
  std::lock_guard lock(connection_mutex_);
  internals_->summaries.clear();  // VACUUM may renumber the rows
  internals_->rules.changed();
  auto before = DatabaseStats::read(db_);
  if (!before) return Error{before.error()};
  if (auto v = sql::exec(db_, kVacuum); !v) return Error{v.error()};
  auto after = DatabaseStats::read(db_);
  if (!after) return Error{after.error()};
  return CompactResult{before.value(), after.value()};
}

}  // namespace brelvo::store
