#pragma once
// The traffic list is polled twice a second and mostly shows the same rows
// as the last time. This cache keeps the decoded summary (a flow with its
// four body fields empty) of each row of the last listing by row id, so that
// a listing decodes only the rows it has not seen.
//
// A cached row stays right as long as the row with that id keeps its text.
// The store keeps it so: a write that stores a new row evicts that row id (a
// replaced row's id can come back), a write that changes or deletes rows,
// or may renumber them (VACUUM), clears the cache, and a change committed by
// another connection (PRAGMA data_version) clears it as well. Not
// thread-safe: used under the store's connection mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/flow.h"

namespace brelvo::store {

class SummaryCache {
 public:
  // A cached row: its summary with `seq` set, or none for a row that
  // listings leave out (unreadable or not a flow).
  using Entry = std::optional<model::Flow>;
  // A cached row with the JSON text of its summary (empty for none), written
  // once when the row is cached, so that a listing copies text instead of
  // writing every summary again.
  struct Row {
    Entry entry;
    std::string text;
  };

  // Clears the cache when `data_version` differs from the one passed last.
  void check_data_version(std::int64_t data_version);
  void clear() {
    rows_.clear();
    ++generation_;
  }
  void evict(std::int64_t rowid) {
    rows_.erase(rowid);
    ++generation_;
  }
  // Counts the changes above (an evicted row id that was not cached counts
  // too: a row was written). Two equal generations mean the table was not
  // written in between, so a listing made at the first still holds.
  std::uint64_t generation() const { return generation_; }

  bool empty() const { return rows_.empty(); }
  // The cached row, or null.
  const Entry* find(std::int64_t rowid) const;
  const Row* find_row(std::int64_t rowid) const;
  const Entry& put(std::int64_t rowid, Entry entry);
  // Forgets every row not in `rowids` (the rows of the latest listing).
  void keep_only(const std::vector<std::int64_t>& rowids);

 private:
  std::unordered_map<std::int64_t, Row> rows_;
  std::optional<std::int64_t> data_version_;
  std::uint64_t generation_ = 0;
};

}  // namespace brelvo::store
