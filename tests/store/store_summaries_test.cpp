// The summary listing gives exactly what flows() followed by flow_summaries()
// gives, through every kind of change to the table: the store's own writes,
// replaced and reused row ids, unreadable rows, and changes made by another
// connection.
#include <atomic>
#include <future>
#include <thread>

#include "filter/filter.h"
#include "store_test_support.h"
#include "support/wait.h"

namespace brelvo::store::testing {
namespace {

const char* const kQueries[] = {
    "",
    "host:a.test",
    "body:needle",
    "-body:needle host:b.test",
    "status:2xx",
    "is:noted",
    "is:flagged",
    "bad:token",
    "host:a.test nope:x",
    "GET",
    "-host:a.test",
};

// Compares both ways of listing for every query (or the first `count`);
// `step` names the state.
void expect_same_listings(Store& store, const std::string& step,
                          std::size_t count = std::size(kQueries)) {
  for (std::size_t i = 0; i < count; ++i) {
    const char* query = kQueries[i];
    SCOPED_TRACE(step + ", query \"" + query + "\"");
    auto full = store.flows(query);
    ASSERT_TRUE(full.ok()) << full.error();
    model::FlowList expected{Store::flow_summaries(std::move(full->flows)), full->errors};
    // Twice: once decoding, once from what the first call kept.
    for (int round = 0; round < 2; ++round) {
      auto got = store.list_flow_summaries(query);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->body(), expected.body()) << "round " << round;
      auto body = store.list_flow_summaries_body(query);
      ASSERT_TRUE(body.ok()) << body.error();
      EXPECT_EQ(*body, expected.body()) << "round " << round << ", as text";
    }
  }
  // The next state is first listed with this same query, so that a text kept
  // from this state would show there.
  ASSERT_TRUE(store.list_flow_summaries_body(kQueries[0]).ok());
}

model::Flow varied_flow(int i) {
  auto flow = make_flow("v" + std::to_string(i), 1000 + i % 7, i % 3 ? "a.test" : "b.test");
  flow.status = static_cast<std::uint16_t>(i % 4 ? 200 : 500);
  flow.request_body = i % 5 ? "plain" : "has the needle in it";
  flow.response_body_base64 = i % 2 ? "" : "AAEC";
  flow.request_headers.push_back({"X-Quote", "a \"b\" \\ é"});
  if (i % 6 == 0) flow.comment = "noted";
  return flow;
}

TEST_F(StoreTest, SummaryListingEqualsFlowsThenSummaries) {
  Store& store = open();
  expect_same_listings(store, "empty");

  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.add_flow(varied_flow(i)).ok());
  expect_same_listings(store, "stored");

  {
    // Rows the listings leave out, and a flow in the array form.
    RawDb db(db_path());
    db.run("INSERT INTO flows VALUES('broken','{\"id\":',1003)", {});
    db.run("INSERT INTO flows VALUES('blob',X'7B7D',1004)", {});
    db.run("INSERT INTO flows VALUES('badbody',?1,1005)",
           {R"({"id":"badbody","method":"GET","scheme":"http","host":"a.test","port":80,)"
            R"("path":"/","status":200,"startedAt":1005,"durationMs":1,"requestSize":0,)"
            R"("responseSize":0,"requestHeaders":[],"responseHeaders":[],"requestBody":"x",)"
            R"("responseBody":"\ud800"})"});
    db.run(
        "INSERT INTO flows VALUES('arr',?1,1006)",
        {R"(["arr","GET","http","a.test",80,"/",200,1006,3,0,0,[],[],"needle","r","","",false,null])"});
  }
  expect_same_listings(store, "planted rows");

  // The newest row is replaced; its new row may take the same row id.
  auto newest = varied_flow(6);
  newest.started_at = 5000;
  ASSERT_TRUE(store.add_flow(newest).ok());
  expect_same_listings(store, "newest stored");
  newest.comment = "noted again";
  newest.request_body = "needle";
  ASSERT_TRUE(store.add_flow(newest).ok());
  expect_same_listings(store, "newest replaced");

  ASSERT_TRUE(store.set_flow_meta("v1", std::string("red"), " noted ").ok());
  expect_same_listings(store, "flag and comment set");
  ASSERT_TRUE(store.delete_flow(newest.id).ok());
  expect_same_listings(store, "newest deleted");
  auto after_delete = varied_flow(41);
  after_delete.started_at = 5000;
  ASSERT_TRUE(store.add_flow(after_delete).ok());
  expect_same_listings(store, "stored after delete");

  {
    // Another connection changes rows in place, deletes the newest and
    // stores one in its place.
    RawDb db(db_path());
    auto changed = varied_flow(2);
    changed.host = "b.test";
    changed.comment = "noted elsewhere";
    db.run("UPDATE flows SET data=?1 WHERE id=?2", {json_of(changed), changed.id});
    db.run("DELETE FROM flows WHERE id=?1", {after_delete.id});
    auto other = varied_flow(42);
    other.started_at = 5000;
    db.run("INSERT INTO flows VALUES(?1,?2,5000)", {other.id, json_of(other)});
  }
  expect_same_listings(store, "changed by another connection");

  ASSERT_TRUE(store.compact().ok());
  expect_same_listings(store, "compacted");

  {
    RawDb db(db_path());
    db.exec("BEGIN");
    for (int i = 100; i < 2200; ++i) {
      auto flow = varied_flow(i);
      db.run("INSERT INTO flows VALUES(?1,?2,?3)",
             {flow.id, json_of(flow), std::to_string(flow.started_at)});
    }
    db.exec("COMMIT");
  }
  expect_same_listings(store, "more than 2000", 2);

  ASSERT_TRUE(store.clear().ok());
  expect_same_listings(store, "cleared");
  ASSERT_TRUE(store.add_flow(varied_flow(1)).ok());
  expect_same_listings(store, "one after clearing");
}

// Rules are re-read only after a change, which another connection can make
// as well.
TEST_F(StoreTest, RulesFollowChangesFromEveryConnection) {
  Store& store = open();
  auto names = [&] {
    std::vector<std::string> ids;
    auto rules = store.rules();
    EXPECT_TRUE(rules.ok());
    if (rules.ok())
      for (const auto& rule : *rules) ids.push_back(rule.id);
    return ids;
  };
  ASSERT_TRUE(store.save_rule(make_rule("a")).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"a"}));

  std::string json;
  make_rule("b").serialize(json);
  RawDb(db_path()).run("INSERT INTO rules VALUES('b',?1)", {json});
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(store.save_rule(make_rule("a")).ok());  // moves to the end
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
  RawDb(db_path()).run("DELETE FROM rules WHERE id='b'", {});
  EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(store.delete_rule("a").ok());
  EXPECT_TRUE(names().empty());

  // While the connection is held (here by an export walk), the rules read
  // last are the answer instead of a wait.
  ASSERT_TRUE(store.save_rule(make_rule("c")).ok());
  ASSERT_TRUE(store.add_flow(make_flow("f", 1)).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"c"}));
  std::promise<void> holding, answered;
  std::atomic<bool> walked{false};
  std::thread walker([&] {
    auto walk = store.export_foreach("", [&](const model::Flow&) {
      holding.set_value();
      answered.get_future().wait_for(std::chrono::seconds(30));
      return Result<>();
    });
    EXPECT_TRUE(walk.ok());
    walked = true;
  });
  ASSERT_TRUE(brelvo::testing::wait_ready(holding.get_future(), "the walk to hold the connection"));
  EXPECT_EQ(names(), (std::vector<std::string>{"c"}));
  EXPECT_FALSE(walked.load());  // answered while the walk held the connection
  answered.set_value();
  walker.join();
}

}  // namespace
}  // namespace brelvo::store::testing
