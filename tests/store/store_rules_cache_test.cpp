// The rules the proxy asks for on every request: a rule written through the
// store applies to the next call even while the connection is busy, and an
// unchanged list answers without waiting for the connection.
#include <atomic>
#include <future>
#include <thread>

#include "store_test_support.h"
#include "support/wait.h"

namespace brelvo::store::testing {
namespace {

using Shared = std::shared_ptr<const std::vector<model::Rule>>;

// Holds the store's connection from inside an export walk (one flow must be
// stored) until release() or the end of the scope.
class ConnectionHolder {
 public:
  explicit ConnectionHolder(Store& store)
      : thread_([this, &store] {
          auto walk = store.export_foreach("", [this](const model::Flow&) {
            holding_.set_value();
            brelvo::testing::wait_ready(release_future_, "the test to release the connection");
            return Result<>();
          });
          EXPECT_TRUE(walk.ok()) << walk.error();
        }) {
    brelvo::testing::wait_ready(holding_.get_future(), "the walk to hold the connection");
  }
  ~ConnectionHolder() { release(); }
  ConnectionHolder(const ConnectionHolder&) = delete;
  ConnectionHolder& operator=(const ConnectionHolder&) = delete;

  void release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> holding_;
  std::promise<void> release_;
  std::shared_future<void> release_future_ = release_.get_future().share();
  std::thread thread_;
};

// cached_rules() called from a thread of its own, as a proxy connection does.
Shared cached_rules_on_another_thread(Store& store) {
  Shared got;
  std::thread([&] {
    auto rules = store.cached_rules();
    ASSERT_TRUE(rules.ok()) << rules.error();
    got = rules.value();
  }).join();
  return got;
}

model::Rule named_rule(int version) {
  model::Rule rule = make_rule("r");
  rule.name = "rule r, version " + std::to_string(version);
  return rule;
}

TEST_F(StoreTest, UnchangedRulesAnswerWhileTheConnectionIsHeld) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("f", 1)).ok());
  ASSERT_TRUE(store.save_rule(make_rule("a")).ok());
  auto first = store.cached_rules();
  ASSERT_TRUE(first.ok()) << first.error();

  ConnectionHolder holder(store);
  // Nothing was written since the list was read: it answers at once (were
  // this call to wait for the connection, the test would never end).
  auto again = store.cached_rules();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), first.value());
  auto copy = store.rules();
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy.value(), std::vector<model::Rule>{make_rule("a")});
}

TEST_F(StoreTest, RuleSavedBeforeTheConnectionWasTakenApplies) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("f", 1)).ok());
  ASSERT_TRUE(store.save_rule(named_rule(0)).ok());
  ASSERT_TRUE(store.cached_rules().ok());  // the old list is cached
  ASSERT_TRUE(store.save_rule(named_rule(1)).ok());

  // The connection is busy from before the call until after it began: the
  // call has to wait for it, and then reads the saved rule.
  ConnectionHolder holder(store);
  std::promise<void> calling;
  Shared got;
  std::thread request([&] {
    calling.set_value();
    auto rules = store.cached_rules();
    ASSERT_TRUE(rules.ok()) << rules.error();
    got = rules.value();
  });
  brelvo::testing::wait_ready(calling.get_future(), "the request thread to start");
  holder.release();
  request.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, std::vector<model::Rule>{named_rule(1)});
}

TEST_F(StoreTest, RuleWritesApplyToTheNextCallUnderLoad) {
  Store& store = open();
  std::vector<model::Flow> flows;
  for (int i = 0; i < 100; ++i) flows.push_back(make_flow("f" + std::to_string(i), i));
  ASSERT_TRUE(store.add_flows(flows).ok());
  ASSERT_TRUE(store.cached_rules().ok());

  // Listings keep the connection busy most of the time; between two of them
  // the other threads get their turn.
  std::atomic<bool> stop{false};
  std::atomic<int> listings{0};
  std::thread load([&] {
    while (!stop.load()) {
      auto listed = store.list_flow_summaries("");
      EXPECT_TRUE(listed.ok());
      listings.fetch_add(1);
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(brelvo::testing::poll_until([&] { return listings.load() > 0; }, "a first listing",
                                          brelvo::testing::kWaitLimit, {}));

  // Every third step deletes the rule, the others save a new version of it;
  // each time a request thread must see exactly what was just written.
  for (int step = 1; step <= 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<model::Rule> want;
    if (step % 3 == 0) {
      ASSERT_TRUE(store.delete_rule("r").ok());
    } else {
      ASSERT_TRUE(store.save_rule(named_rule(step)).ok());
      want.push_back(named_rule(step));
    }
    Shared got = cached_rules_on_another_thread(store);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, want);
  }
  stop = true;
  load.join();
}

TEST_F(StoreTest, RulesCommittedByAnotherConnectionAreRead) {
  Store& store = open();
  ASSERT_TRUE(store.save_rule(make_rule("a")).ok());
  ASSERT_EQ(store.cached_rules().value()->size(), 1u);
  {
    RawDb db(db_path());
    std::string json;
    make_rule("b").serialize(json);
    db.run("INSERT INTO rules VALUES(?1,?2)", {"b", json});
  }
  Shared got = cached_rules_on_another_thread(store);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, (std::vector<model::Rule>{make_rule("a"), make_rule("b")}));
}

}  // namespace
}  // namespace brelvo::store::testing
