#include "store/group_commit.h"

#include <future>

namespace brelvo::store {

GroupCommit::~GroupCommit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool GroupCommit::fits(std::size_t bytes) const {
  const std::size_t backlog = backlog_bytes();
  return backlog == 0 || (backlog <= budget_bytes_ && bytes <= budget_bytes_ - backlog);
}

bool GroupCommit::reserve(std::size_t bytes, std::function<void()> granted) {
  std::lock_guard lock(budget_mutex_);
  if (room_waits_.empty() && fits(bytes)) {
    backlog_bytes_.fetch_add(bytes, std::memory_order_relaxed);
    return true;
  }
  room_waits_.push_back(RoomWait{bytes, std::move(granted)});
  return false;
}

void GroupCommit::submit(Row row, Done done, std::size_t reserved) {
  {
    std::unique_lock lock(budget_mutex_);
    const std::size_t size = row.json.size();
    if (size >= reserved) {
      backlog_bytes_.fetch_add(size - reserved, std::memory_order_relaxed);
    } else {
      backlog_bytes_.fetch_sub(reserved - size, std::memory_order_relaxed);
      wake_waits(lock);
    }
  }
  if (row.table == Table::Flows) backlog_rows_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    queue_.push_back(Pending{std::move(row), std::move(done)});
  }
  wake_.notify_one();
}

std::optional<std::uint64_t> GroupCommit::when_backlog_at_most(std::size_t max_bytes,
                                                               std::size_t max_rows,
                                                               std::function<void()> wake) {
  // Read under the mutex that the writer takes after lowering the counts:
  // either this read sees the lowered counts, or the writer sees the wait.
  std::lock_guard lock(budget_mutex_);
  if (backlog_bytes() <= max_bytes && backlog_rows() <= max_rows) return std::nullopt;
  const std::uint64_t wait = next_wait_++;
  waits_.emplace(wait, Wait{max_bytes, max_rows, std::move(wake)});
  return wait;
}

void GroupCommit::forget_wait(std::uint64_t wait) {
  std::lock_guard lock(budget_mutex_);
  waits_.erase(wait);
}

void GroupCommit::wake_waits(std::unique_lock<std::mutex>& budget_lock) {
  (void)budget_lock;
  while (!room_waits_.empty() && fits(room_waits_.front().bytes)) {
    backlog_bytes_.fetch_add(room_waits_.front().bytes, std::memory_order_relaxed);
    room_waits_.front().granted();
    room_waits_.pop_front();
  }
  if (waits_.empty()) return;
  const std::size_t bytes = backlog_bytes();
  const std::size_t rows = backlog_rows();
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (bytes <= it->second.max_bytes && rows <= it->second.max_rows) {
      it->second.wake();
      it = waits_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<> GroupCommit::write(Row row) {
  const std::size_t bytes = row.json.size();
  std::promise<void> room;
  if (!reserve(bytes, [&room] { room.set_value(); })) room.get_future().wait();
  std::promise<Result<>> promise;
  auto result = promise.get_future();
  submit(
      std::move(row), [&promise](Result<> written) { promise.set_value(std::move(written)); },
      bytes);
  return result.get();
}

void GroupCommit::run() {
  std::vector<Row> rows;
  std::vector<Done> done;
  std::size_t last_batch = 1;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to write
      // The callers of the last batch hand in their next rows right after
      // their completions ran; give them a moment to join this batch
      // instead of each paying for a commit of its own.
      if (queue_.size() < last_batch)
        wake_.wait_for(lock, kGatherWindow,
                       [&] { return stopping_ || queue_.size() >= last_batch; });
      const std::size_t count = std::min(queue_.size(), kMaxBatchRows);
      for (std::size_t i = 0; i < count; ++i) {
        rows.push_back(std::move(queue_.front().row));
        done.push_back(std::move(queue_.front().done));
        queue_.pop_front();
      }
      writing_ = true;
    }
    last_batch = rows.size();
    std::size_t batch_bytes = 0, batch_flows = 0;
    for (const Row& row : rows) {
      batch_bytes += row.json.size();
      if (row.table == Table::Flows) ++batch_flows;
    }
    std::vector<Result<>> results = write_batch_(rows);
    rows.clear();
    {
      std::unique_lock lock(budget_mutex_);
      backlog_bytes_.fetch_sub(batch_bytes, std::memory_order_relaxed);
      backlog_rows_.fetch_sub(batch_flows, std::memory_order_relaxed);
      wake_waits(lock);
    }
    for (std::size_t i = 0; i < done.size(); ++i) done[i](std::move(results[i]));
    done.clear();
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
    }
    idle_.notify_all();
  }
}

bool GroupCommit::wait_drained_until(std::chrono::steady_clock::time_point deadline) {
  // Room is only waited for while the backlog holds something, and the
  // backlog empties only when a written batch's bytes come off it (room
  // taken for a row stays until its row is handed in), after which the
  // writer notifies idle_.
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline,
                          [this] { return queue_.empty() && !writing_ && backlog_bytes() == 0; });
}

void GroupCommit::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

}  // namespace brelvo::store
