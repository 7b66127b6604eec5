// Flow inserts from many threads are committed together: each call returns
// only once its flow can be read by another connection, flows keep the order
// of their calls, and a failing flow fails alone with its own error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "store/group_commit.h"
#include "store_test_support.h"
#include "support/wait.h"

namespace brelvo::store::testing {
namespace {

// Waits for a number of completions.
class Completions {
 public:
  std::function<void(Result<>)> track(const std::string& id) {
    return [this, id](Result<> result) {
      std::lock_guard lock(mutex_);
      results_.emplace(id, result.ok() ? "ok" : result.error());
      done_.notify_all();
    };
  }
  std::map<std::string, std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    brelvo::testing::wait_until(
        done_, lock, [&] { return results_.size() >= count; }, "the completions");
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::string, std::string> results_;
};

// A writer's batch function that holds every batch until released, and
// tells when a batch has begun.
class HeldBatches {
 public:
  GroupCommit::WriteBatch batch() {
    return [this](std::vector<GroupCommit::Row>& rows) {
      std::unique_lock lock(mutex_);
      writing_ = true;
      changed_.notify_all();
      brelvo::testing::wait_until(
          changed_, lock, [&] { return released_; }, "the test's release");
      return std::vector<Result<>>(rows.size());
    };
  }
  // Waits until a batch is being written.
  void wait_writing() {
    std::unique_lock lock(mutex_);
    brelvo::testing::wait_until(
        changed_, lock, [&] { return writing_; }, "the batch write");
  }
  // Lets every batch, held or to come, be written.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  bool released_ = false;
};

std::int64_t rowid_of(RawDb& db, const std::string& id) {
  return std::stoll(db.scalar("SELECT rowid FROM flows WHERE id='" + id + "'"));
}

TEST_F(StoreTest, ManyThreadsEachReturnOnceTheirFlowIsDurable) {
  Store& store = open();
  constexpr int kThreads = 8, kPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      RawDb other(db_path());  // another connection sees only committed rows
      for (int i = 0; i < kPerThread; ++i) {
        auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        // One start time for all: the listing order is then the row order.
        auto flow = make_flow(id, 1000);
        if (i % 2) flow.response_body.assign(70000, static_cast<char>('a' + t));
        ASSERT_TRUE(store.add_flow(flow).ok());
        EXPECT_EQ(other.scalar("SELECT data FROM flows WHERE id='" + id + "'"), json_of(flow));
      }
    });
  for (auto& thread : threads) thread.join();

  // Each thread's flows are stored in the order of its calls.
  auto list = store.flows("");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->flows.size(), std::size_t{kThreads * kPerThread});
  std::map<std::string, int> last_seen;  // per thread, walking oldest first
  for (auto it = list->flows.rbegin(); it != list->flows.rend(); ++it) {
    auto dash = it->id.find('-');
    int index = std::stoi(it->id.substr(dash + 1));
    auto [entry, fresh] = last_seen.emplace(it->id.substr(0, dash), index);
    if (!fresh) {
      EXPECT_EQ(index, entry->second + 1) << it->id;
      entry->second = index;
    }
  }
}

// Rows handed in while the connection is busy wait and are committed in one
// transaction. A row that a trigger refuses fails with the trigger's text,
// exactly as it would alone; the rows around it are stored, in order. With
// RAISE(ROLLBACK) the refusal ends the whole transaction, so the writer
// must write the others again.
TEST_F(StoreTest, FailingRowInABatchFailsAloneWithItsOwnError) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("seed", 1)).ok());
  for (const char* action : {"ABORT", "ROLLBACK", "FAIL"}) {
    SCOPED_TRACE(action);
    {
      RawDb db(db_path());
      db.exec("DROP TRIGGER IF EXISTS refuse");
      db.exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON flows WHEN NEW.id LIKE "
                          "'bad%' BEGIN SELECT RAISE(") +
              action + ", 'no bad flows'); END");
    }
    auto alone = store.add_flow(make_flow("bad-alone", 2));
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(), "no bad flows");

    const std::vector<std::string> ids = {"g1", "g2", "bad", "g3", "g4"};
    Completions completions;
    std::string tag = action;
    // The export walk holds the connection; everything handed in meanwhile
    // queues up behind it.
    bool handed = false;
    auto walk = store.export_foreach("", [&](const model::Flow&) {
      if (!std::exchange(handed, true))
        for (const auto& id : ids)
          store.add_flow_async(make_flow(id + tag, 3), completions.track(id));
      return Result<>();
    });
    ASSERT_TRUE(walk.ok()) << walk.error();
    auto results = completions.wait_for(ids.size());
    EXPECT_EQ(
        results,
        (std::map<std::string, std::string>{
            {"bad", "no bad flows"}, {"g1", "ok"}, {"g2", "ok"}, {"g3", "ok"}, {"g4", "ok"}}));
    RawDb db(db_path());
    EXPECT_LT(rowid_of(db, "g1" + tag), rowid_of(db, "g2" + tag));
    EXPECT_LT(rowid_of(db, "g2" + tag), rowid_of(db, "g3" + tag));
    EXPECT_LT(rowid_of(db, "g3" + tag), rowid_of(db, "g4" + tag));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM flows WHERE id LIKE 'bad%'"), "0");
  }
  EXPECT_EQ(store.flow_count().value(), 1 + 3 * 4);
}

// Flows handed in without waiting are written before the store goes away.
TEST_F(StoreTest, QueuedFlowsAreWrittenWhenTheStoreCloses) {
  Store& store = open();
  Completions completions;
  for (int i = 0; i < 50; ++i)
    store.add_flow_async(make_flow("q" + std::to_string(i), i),
                         completions.track(std::to_string(i)));
  close();
  auto results = completions.wait_for(50);
  for (const auto& [id, result] : results) EXPECT_EQ(result, "ok") << id;
  EXPECT_EQ(open().flow_count().value(), 50);
}

// The writer lets go of every completion before the wait returns: code that
// destroys the completions' executors right after it must find none held.
TEST_F(StoreTest, WaitForFlowWritesReturnsAfterEveryCompletionRan) {
  Store& store = open();
  std::atomic<int> finished{0};
  for (int i = 0; i < 200; ++i) {
    store.add_flow_async(make_flow("w" + std::to_string(i), i), [&finished](Result<> result) {
      EXPECT_TRUE(result.ok());
      std::this_thread::yield();  // widen the window between commit and completion
      finished.fetch_add(1);
    });
  }
  store.wait_for_flow_writes();
  EXPECT_EQ(finished.load(), 200);
  store.wait_for_flow_writes();  // idle: returns at once
}

}  // namespace
}  // namespace brelvo::store::testing

namespace brelvo::store::testing {
namespace {

TEST(GroupCommitBacklog, CountsRowsUntilTheirBatchIsWritten) {
  HeldBatches held;
  GroupCommit writer(held.batch());
  Completions done;
  writer.submit({"a", std::string(100, 'x'), 0}, done.track("a"));
  held.wait_writing();
  writer.submit({"b", std::string(50, 'y'), 0}, done.track("b"));
  EXPECT_EQ(writer.backlog_bytes(), 150u);  // one row being written, one queued
  EXPECT_EQ(writer.backlog_rows(), 2u);
  held.release();
  EXPECT_EQ(done.wait_for(2).size(), 2u);
  EXPECT_EQ(writer.backlog_bytes(), 0u);
  EXPECT_EQ(writer.backlog_rows(), 0u);
}

TEST(GroupCommitBacklog, WakesEachWaitOnceABatchHasShrunkTheBacklogEnough) {
  HeldBatches held;
  GroupCommit writer(held.batch());
  // A backlog small enough already: no wait, no wake.
  EXPECT_FALSE(writer.when_backlog_at_most(0, 0, [] { ADD_FAILURE() << "woken"; }));

  Completions done;
  writer.submit({"a", std::string(100, 'x'), 0}, done.track("a"));
  held.wait_writing();
  writer.submit({"b", std::string(50, 'y'), 0}, done.track("b"));  // the next batch

  // The rows left in the backlog when each wait woke, by wait.
  std::map<std::string, std::size_t> woken;
  auto wake = [&](std::string name) {
    return [&woken, &writer, name] { woken.emplace(name, writer.backlog_rows()); };
  };
  const struct {
    const char* name;
    std::size_t max_bytes, max_rows;
  } waits[] = {
      {"under both at once", 150, 2},
      {"one row of 60 bytes", 60, 1},
      {"bytes only", 60, 5},
      {"empty", 0, 0},
  };
  for (const auto& wait : waits) {
    const bool waiting =
        writer.when_backlog_at_most(wait.max_bytes, wait.max_rows, wake(wait.name)).has_value();
    EXPECT_EQ(waiting, wait.max_bytes < 150) << wait.name;
  }
  const auto forgotten = writer.when_backlog_at_most(0, 0, wake("forgotten"));
  ASSERT_TRUE(forgotten);
  writer.forget_wait(*forgotten);
  held.release();
  // Wakes run on the writer before the batch's completions.
  EXPECT_EQ(done.wait_for(2).size(), 2u);
  const std::map<std::string, std::size_t> expected = {
      {"one row of 60 bytes", 1}, {"bytes only", 1}, {"empty", 0}};
  EXPECT_EQ(woken, expected);
}

// Producers faster than a slowed writer wait for room in the byte budget:
// the backlog never holds more than the budget, yet every row is written,
// in each producer's order. A row larger than the budget goes alone.
TEST(GroupCommitBudget, BacklogStaysWithinTheBudgetWhileProducersOutpaceTheWriter) {
  constexpr std::size_t kBudget = 64 * 1024;
  std::mutex mutex;
  std::size_t most = 0;  // the backlog at the end of each batch: its highest points
  std::vector<std::string> written;
  GroupCommit* self = nullptr;
  GroupCommit writer(
      [&](std::vector<GroupCommit::Row>& rows) {
        // Slower than the producers: nothing else holds them back.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mutex);
        most = std::max(most, self->backlog_bytes());
        for (const auto& row : rows) written.push_back(row.id);
        return std::vector<Result<>>(rows.size());
      },
      kBudget);
  self = &writer;

  const struct {
    const char* name;
    std::size_t row_bytes;
  } cases[] = {{"rows of a tenth of the budget", kBudget / 10},
               {"rows of a third of the budget", kBudget / 3},
               {"rows larger than the budget", kBudget * 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      most = 0;
      written.clear();
    }
    constexpr int kProducers = 16, kRows = 6;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kRows; ++i) {
          const std::string id = std::to_string(p) + "-" + std::to_string(i);
          EXPECT_TRUE(writer.write({id, std::string(c.row_bytes, 'x'), 0}).ok());
        }
      });
    for (auto& producer : producers) producer.join();
    writer.wait_idle();

    std::lock_guard lock(mutex);
    EXPECT_LE(most, std::max(kBudget, c.row_bytes));
    if (c.row_bytes > kBudget) {
      EXPECT_EQ(most, c.row_bytes);  // alone in the backlog
    }
    ASSERT_EQ(written.size(), std::size_t{kProducers * kRows});
    std::map<std::string, int> next;  // per producer
    for (const std::string& id : written) {
      const auto dash = id.find('-');
      EXPECT_EQ(std::stoi(id.substr(dash + 1)), next[id.substr(0, dash)]++) << id;
    }
    EXPECT_EQ(writer.backlog_bytes(), 0u);
  }
}

// Room is granted in the order it was asked for: a small row asked for
// after a large one that waits does not pass it, so large rows are not
// starved; a room taken larger than its row gives the rest back.
TEST(GroupCommitBudget, GrantsRoomInOrderAndTakesBackWhatARowDidNotUse) {
  HeldBatches held;
  GroupCommit writer(held.batch(), 100);
  std::vector<std::string> granted;
  auto grant = [&](std::string name) { return [&granted, name] { granted.push_back(name); }; };
  ASSERT_TRUE(writer.reserve(60, grant("first")));
  EXPECT_FALSE(writer.reserve(50, grant("large")));  // 110 > 100
  EXPECT_FALSE(writer.reserve(10, grant("small")));  // fits, but waits its turn
  EXPECT_EQ(writer.backlog_bytes(), 60u);
  Completions done;
  // The first row is smaller than its room: the 20 bytes it did not use
  // go back, which lets both waiting rooms in.
  writer.submit({"first", std::string(40, 'x'), 0}, done.track("first"), 60);
  EXPECT_EQ(granted, (std::vector<std::string>{"large", "small"}));
  EXPECT_EQ(writer.backlog_bytes(), 100u);
  writer.submit({"large", std::string(50, 'x'), 0}, done.track("large"), 50);
  writer.submit({"small", std::string(10, 'x'), 0}, done.track("small"), 10);
  held.release();
  EXPECT_EQ(done.wait_for(3).size(), 3u);
  writer.wait_idle();
  EXPECT_EQ(writer.backlog_bytes(), 0u);
}

// A clean stop waits for more than the queue: a producer that has taken
// room (or waits for it) is about to hand a row in, and that row must be
// written too. Room that is never used keeps the wait to its deadline.
TEST(GroupCommitDrain, WaitsForRowsWhoseRoomIsTakenOrAwaited) {
  HeldBatches held;
  GroupCommit writer(held.batch(), 100);
  std::atomic<bool> granted{false};
  ASSERT_TRUE(writer.reserve(60, [] {}));
  ASSERT_FALSE(writer.reserve(50, [&granted] { granted = true; }));  // waits for room
  Completions done;
  writer.submit({"first", std::string(60, 'x'), 0}, done.track("first"), 60);
  auto drained = std::async(std::launch::async, [&writer] {
    return writer.wait_drained_until(std::chrono::steady_clock::now() +
                                     brelvo::testing::kWaitLimit);
  });
  held.release();
  EXPECT_EQ(done.wait_for(1).size(), 1u);
  // The queue is empty and the writer idle, but the second row's room is
  // taken (granted once the first batch was written) and its row not in.
  writer.wait_idle();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(writer.backlog_bytes(), 50u);
  EXPECT_NE(drained.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  writer.submit({"second", std::string(50, 'x'), 0}, done.track("second"), 50);
  EXPECT_TRUE(drained.get());
  EXPECT_EQ(done.wait_for(2).size(), 2u);

  // Room taken and never handed in: the wait ends at its deadline.
  ASSERT_TRUE(writer.reserve(10, [] {}));
  EXPECT_FALSE(
      writer.wait_drained_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  // Idle and empty: at once.
  writer.submit({"third", std::string(10, 'x'), 0}, done.track("third"), 10);
  EXPECT_TRUE(
      writer.wait_drained_until(std::chrono::steady_clock::now() + brelvo::testing::kWaitLimit));
}

}  // namespace
}  // namespace brelvo::store::testing
