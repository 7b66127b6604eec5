#pragma once
// Group commit: rows handed in by many threads are written by one writer
// thread, as many as are waiting at a time in one transaction, so that the
// cost of making a transaction durable is shared. Each row's completion runs
// only once the transaction holding it has been committed (or the row has
// failed), and rows are written in the order in which they were handed in.
//
// What waits for the writer is bounded in bytes: a producer takes room for
// its row in the byte budget (reserve) before handing it in, and waits while
// the rows already waiting leave no room. Nothing is dropped; a producer
// faster than the disk just waits for it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace brelvo::store {

class GroupCommit {
 public:
  // The tables a row can go to.
  enum class Table : std::uint8_t { Flows, WebSocketMessages };
  struct Row {
    std::string id;
    std::string json;
    std::int64_t started = 0;
    Table table = Table::Flows;
    std::string flow_id{};  // a WebSocket message's flow
  };
  using Done = std::function<void(Result<>)>;
  // Writes the rows in order and gives one result per row. Runs on the
  // writer thread, one batch at a time.
  using WriteBatch = std::function<std::vector<Result<>>(std::vector<Row>& rows)>;

  // Bytes of row JSON that may wait for the writer at once (queued or being
  // written): enough for large batches of small rows and a few large ones.
  static constexpr std::size_t kBudgetBytes = std::size_t{16} << 20;

  explicit GroupCommit(WriteBatch write_batch, std::size_t budget_bytes = kBudgetBytes)
      : write_batch_(std::move(write_batch)), budget_bytes_(budget_bytes) {}
  // Writes every row still queued, runs their completions, then stops.
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Takes `bytes` of the budget for a row about to be submitted. True when
  // they were taken at once; otherwise `granted` runs once they are, on the
  // thread that made the room (the writer's, after a commit), and the
  // callers are served in the order of their calls, so a large row is not
  // passed over forever by small ones. Bytes fit when the backlog with them
  // stays within the budget, or when the backlog is empty (a row larger
  // than the budget then goes alone). `granted` must be quick and must not
  // call this writer (hand it to your own thread or executor). Bytes taken
  // must be handed to submit(). Any thread.
  bool reserve(std::size_t bytes, std::function<void()> granted);
  // Queues the row; `done` runs later on the writer thread with the row's
  // result. It must not wait for another row of this writer. `reserved`:
  // the bytes taken for this row with reserve(); from now on the backlog
  // counts the row's own size instead (a row larger than its room passes
  // the budget by the difference; a smaller one gives the rest back).
  void submit(Row row, Done done, std::size_t reserved = 0);
  // Takes room for the row (waiting for it), queues it and waits for its
  // result. Not on the writer thread.
  Result<> write(Row row);
  std::size_t budget_bytes() const { return budget_bytes_; }
  // Bytes of row JSON handed in whose completions have not run yet (queued
  // or being written), and the room taken for rows not handed in yet. Any
  // thread.
  std::size_t backlog_bytes() const { return backlog_bytes_.load(std::memory_order_relaxed); }
  // Rows handed in whose completions have not run yet. Any thread. Only the
  // rows of flows count here: a WebSocket message row is one of the many a
  // relay's read can complete, and counts by its bytes alone.
  std::size_t backlog_rows() const { return backlog_rows_.load(std::memory_order_relaxed); }

  // Runs `wake` once, on the writer thread, as soon as a written batch has
  // left at most `max_bytes` bytes and `max_rows` rows in the backlog; none,
  // without running `wake`, when the backlog is that small already. The
  // number returned names the wait for forget_wait. `wake` must be quick
  // and must not call this writer (hand it to your own thread or executor).
  // Any thread.
  std::optional<std::uint64_t> when_backlog_at_most(std::size_t max_bytes, std::size_t max_rows,
                                                    std::function<void()> wake);
  // Drops the wait; once this returned, its `wake` does not run (any more).
  // A wait that has already woken is ignored. Any thread.
  void forget_wait(std::uint64_t wait);

  // Waits until every row handed in before the call is written and its
  // completion has run. After this returns, the writer holds no completion
  // and so no caller's executor; call it before the executors' io_contexts
  // go. Any thread but the writer's.
  void wait_idle();
  // Waits until nothing is in the backlog any more: every row handed in is
  // written and its completion has run, no room is taken for a row not
  // handed in yet, and no caller waits for room; or until `deadline`. True
  // when the backlog emptied. Rows handed in meanwhile are waited for too.
  // For a clean stop: the producers that took room get to hand their rows
  // in first. Any thread but the writer's.
  bool wait_drained_until(std::chrono::steady_clock::time_point deadline);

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
  struct Wait {
    std::size_t max_bytes = 0;
    std::size_t max_rows = 0;
    std::function<void()> wake;
  };
  struct RoomWait {
    std::size_t bytes = 0;
    std::function<void()> granted;
  };
  void run();
  // Runs and drops the waits that the backlog now satisfies, after granting
  // the room that it now has, in order. Holding budget_mutex_.
  void wake_waits(std::unique_lock<std::mutex>& budget_lock);
  // Whether `bytes` more fit into the budget. Holding budget_mutex_.
  bool fits(std::size_t bytes) const;

  WriteBatch write_batch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;     // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  bool writing_ = false;          // a batch is taken and its completions pending; guarded by mutex_
  std::condition_variable idle_;  // notified when a batch's completions have run
  std::thread thread_;            // started with the first row
  const std::size_t budget_bytes_;
  // Changed only under budget_mutex_, so that a room is taken only where it
  // fits; read without it.
  std::atomic<std::size_t> backlog_bytes_{0};
  std::atomic<std::size_t> backlog_rows_{0};
  // The wakes run under this mutex, so that forget_wait can promise that
  // none runs after it returned.
  std::mutex budget_mutex_;
  std::deque<RoomWait> room_waits_;      // guarded by budget_mutex_, oldest first
  std::map<std::uint64_t, Wait> waits_;  // guarded by budget_mutex_
  std::uint64_t next_wait_ = 0;          // guarded by budget_mutex_
};

}  // namespace brelvo::store
