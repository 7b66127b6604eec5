// Storing many flows in one transaction.
#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {

namespace {

// Encodes flows[i] into texts[i]. A large batch is split over a few threads
// (encoding is most of a batch's work before its lock is taken).
void encode_flows(std::span<const model::Flow> flows, std::vector<std::string>& texts) {
  constexpr std::size_t kPerThread = 512;
  const std::size_t threads = std::min<std::size_t>(
      {4, std::max(1u, std::thread::hardware_concurrency()), flows.size() / kPerThread});
  const auto encode = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) flows[i].serialize(texts[i]);
  };
  if (threads <= 1) {
    encode(0, flows.size());
    return;
  }
  const std::size_t share = (flows.size() + threads - 1) / threads;
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t begin = t * share, end = std::min(flows.size(), begin + share);
    try {
      helpers.emplace_back(encode, begin, end);
    } catch (const std::system_error&) {
      encode(begin, end);  // no thread: this share here
    }
  }
  encode(0, std::min(flows.size(), share));
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

Result<> Store::add_flows(std::span<const model::Flow> flows) {
  if (flows.empty()) return {};
  std::vector<std::string> texts(flows.size());
  encode_flows(flows, texts);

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
