#pragma once
// Group commit: rows handed in by many threads are written by one writer
// thread, as many as are waiting at a time in one transaction, so that the
// cost of making a transaction durable is shared. Each row's completion runs
// only once the transaction holding it has been committed (or the row has
// failed), and rows are written in the order in which they were handed in.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace brelvo::store {

class GroupCommit {
 public:
  struct Row {
    std::string id;
    std::string json;
    std::int64_t started = 0;
  };
  using Done = std::function<void(Result<>)>;
  // Writes the rows in order and gives one result per row. Runs on the
  // writer thread, one batch at a time.
  using WriteBatch = std::function<std::vector<Result<>>(std::vector<Row>& rows)>;

  explicit GroupCommit(WriteBatch write_batch) : write_batch_(std::move(write_batch)) {}
  // Writes every row still queued, runs their completions, then stops.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Queues the row; `done` runs later on the writer thread with the row's
  // result. It must not wait for another row of this writer.
  void submit(Row row, Done done);
  // Queues the row and waits for its result.
  Result<> write(Row row);
  // Bytes of row JSON handed in whose completions have not run yet (queued
  // or being written). Any thread.
  std::size_t backlog_bytes() const { return backlog_bytes_.load(std::memory_order_relaxed); }
  // Rows handed in whose completions have not run yet. Any thread.
  std::size_t backlog_rows() const { return backlog_rows_.load(std::memory_order_relaxed); }

  // At most this many rows go into one transaction.
  static constexpr std::size_t kMaxBatchRows = 2048;
  // How long the writer waits for a batch to grow back to the size of the
  // previous one (only then; a lone caller never waits).
  static constexpr std::chrono::microseconds kGatherWindow{300};

 private:
  struct Pending {
    Row row;
    Done done;
  };
  void run();

  WriteBatch write_batch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;  // guarded by mutex_
  bool stopping_ = false;      // guarded by mutex_
  std::thread thread_;         // started with the first row
  std::atomic<std::size_t> backlog_bytes_{0};
  std::atomic<std::size_t> backlog_rows_{0};
};

}  // namespace brelvo::store
