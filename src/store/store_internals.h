#pragma once
// What the store keeps besides its connection to answer the hot calls fast:
// the prepared statements, the decoded summaries of the listed rows, the
// decoded rules, and the writer that commits the flows of many connections
// together. Everything here except the rules and the writer's queue (which
// have their own mutexes) is used only under the store's connection mutex.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "model/records.h"
#include "platform/write_behind.h"
#include "store/group_commit.h"
#include "store/statement_cache.h"
#include "store/store.h"
#include "store/summary_cache.h"

namespace brelvo::store {

// The rules as last read, for the proxy's question on every request. It has
// its own mutex so that a copy can be taken while the connection is busy.
//
// Each copy is tagged with two counts: SQLite's data_version (which moves
// when another connection commits) and this store's rules generation (which
// every write of the rules table through this store moves, under the
// connection, before it writes). The generation is an atomic, so a caller
// that cannot get the connection still learns, without waiting, whether a
// rule changed through this store since the copy was read.
class RulesCache {
 public:
  using Shared = std::shared_ptr<const std::vector<model::Rule>>;

  // Called by every write of the rules table through this store, with the
  // connection held, before the write: copies read before it no longer
  // answer.
  void changed() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(mutex_);
    rules_.reset();
  }
  // The current generation. Read under the connection it is stable, since
  // only changed() moves it and that runs under the connection too.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The rules read at this data version and generation, else null.
  Shared at(std::int64_t data_version, std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return version_ == data_version && generation_read_ == generation ? rules_ : nullptr;
  }
  // The rules read at this generation, whatever another connection did
  // since; null when they were read before a later change of ours (or
  // dropped).
  Shared at_generation(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation_read_ == generation ? rules_ : nullptr;
  }
  void put(Shared rules, std::int64_t data_version, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    rules_ = std::move(rules);
    version_ = data_version;
    generation_read_ = generation;
  }
  // Drops the copy (the data may have moved under it).
  void clear() {
    std::lock_guard lock(mutex_);
    rules_.reset();
  }

 private:
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  Shared rules_;                       // guarded by mutex_
  std::int64_t version_ = 0;           // guarded by mutex_
  std::uint64_t generation_read_ = 0;  // guarded by mutex_
};

struct Store::Internals {
  explicit Internals(Store& store);

  // PRAGMA data_version: changes when another connection commits; none when
  // it cannot be read (then nothing cached may be trusted).
  std::optional<std::int64_t> data_version();

  // Inserts one flow row and evicts its row id from the summaries.
  Result<> insert_flow(const GroupCommit::Row& row);
  // Inserts one WebSocket message row.
  Result<> insert_websocket_message(const GroupCommit::Row& row);
  // The writer's batch (flows and WebSocket messages, in the order handed
  // in): takes the connection, then writes the rows in one transaction; when
  // that cannot be done cleanly, writes them one by one as separate
  // statements so each gets exactly its own result.
  std::vector<Result<>> write_rows(std::vector<GroupCommit::Row>& rows);
  // Sizes the page cache for the batch about to be written: `small_rows`
  // gives it 16 MB (see store_internals.cpp), otherwise SQLite's default
  // 2 MB. Runs the pragma only when the size changes; a failure leaves the
  // size as it was (it bounds memory, not what is written).
  void size_cache_for(bool small_rows);
  // Cuts the cache back to the default size (freeing the pages above it)
  // once the writer has nothing more to write: no flow waits behind
  // `written_flows`, those of the batch just written.
  void shrink_cache_if_idle(std::size_t written_flows);

  // The newest 2000 rows as summaries (row order, `seq` set): `each` gets
  // those that match every term, in order. False when the listing could not
  // be done this way (the caller then lists the plain way); no error
  // otherwise.
  bool list_summaries(const std::vector<filter::Term>& terms,
                      const std::function<void(const SummaryCache::Row&)>& each);

  Store& store;
  sql::StatementCache statements;
  SummaryCache summaries;
  // The last listing's text, for its query and the summaries' generation:
  // the traffic list is polled twice a second and is mostly unchanged.
  struct ListedBody {
    std::string query;
    std::uint64_t generation = 0;
    std::string body;
  };
  std::optional<ListedBody> listed;
  RulesCache rules;
  // Write-behind of the database file for batches of large rows: writeback
  // starts while the batch is written, so the commit's sync finds most of it
  // on the disk already, and the durable batch leaves the system's cache.
  platform::WriteBehind db_write_behind;
  // SQLite's default page cache size, in KiB.
  static constexpr int kDefaultCacheKib = 2000;
  int cache_kib = kDefaultCacheKib;  // the connection's cache_size, in KiB
  GroupCommit writer;                // declared last: stops (and writes what is queued) first
};

}  // namespace brelvo::store
