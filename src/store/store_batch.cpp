// Storing many flows in one transaction.
#include <sqlite3.h>

#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {

Result<> Store::add_flows(std::span<const model::Flow> flows) {
  if (flows.empty()) return {};
  std::vector<std::string> texts(flows.size());
  for (std::size_t i = 0; i < flows.size(); ++i) flows[i].serialize(texts[i]);

  std::lock_guard lock(connection_mutex_);
  auto tx = sql::Transaction::begin(db_);
  if (!tx) return Error{tx.error()};
  auto stmt = sql::Statement::prepare(db_, "INSERT OR REPLACE INTO flows VALUES(?1,?2,?3)");
  if (!stmt) return Error{stmt.error()};
  for (std::size_t i = 0; i < flows.size(); ++i) {
    stmt->reset();
    Result<> inserted = stmt->bind_text(1, flows[i].id);
    if (inserted) inserted = stmt->bind_text(2, texts[i]);
    if (inserted) inserted = stmt->bind_int64(3, flows[i].started_at);
    if (inserted) inserted = stmt->run();
    internals_->summaries.evict(sqlite3_last_insert_rowid(db_));  // see insert_flow
    if (!inserted) {
      // Keep what went in before the failure, as one insert at a time would.
      if (i > 0 && !sqlite3_get_autocommit(db_)) (void)tx->commit();
      return inserted;
    }
  }
  return tx->commit();
}

}  // namespace brelvo::store
