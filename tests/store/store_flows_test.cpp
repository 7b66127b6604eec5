// Flows: listing order and limits, filter errors, batch fetches, deletion with
// messages, annotations, unreadable rows and the export walk.
#include <thread>

#include "filter/filter.h"
#include "store_test_support.h"

namespace brelvo::store::testing {
namespace {

// Stores `count` flows with ids f0.. and start times 1000 + i; host "old.test"
// for the first `old` of them, "new.test" otherwise. One transaction.
void plant_flows(const fs::path& db_path, int count, int old = 0) {
  RawDb db(db_path);
  db.exec("BEGIN");
  for (int i = 0; i < count; ++i) {
    auto flow = make_flow("f" + std::to_string(i), 1000 + i, i < old ? "old.test" : "new.test");
    db.run("INSERT INTO flows VALUES(?1,?2,?3)",
           {flow.id, json_of(flow), std::to_string(flow.started_at)});
  }
  db.exec("COMMIT");
}

TEST_F(StoreTest, ListsNewestFirstWithRowIdAsSeq) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("early", 100)).ok());
  ASSERT_TRUE(store.add_flow(make_flow("tie-1", 200)).ok());
  ASSERT_TRUE(store.add_flow(make_flow("tie-2", 200)).ok());
  ASSERT_TRUE(store.add_flow(make_flow("late", 300)).ok());

  auto list = store.flows("");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(ids_of(list->flows), (std::vector<std::string>{"late", "tie-2", "tie-1", "early"}));
  EXPECT_EQ(list->flows[1].seq, 3);
  EXPECT_EQ(list->flows[2].seq, 2);
  EXPECT_TRUE(list->errors.empty());

  // Storing again replaces the row, which gets a new row id and moves before
  // the other flow of the same start time; its messages stay.
  ASSERT_TRUE(store.add_websocket_message(make_message("m1", "tie-1", 201)).ok());
  auto changed = make_flow("tie-1", 200);
  changed.comment = "again";
  ASSERT_TRUE(store.add_flow(changed).ok());
  list = store.flows("");
  EXPECT_EQ(ids_of(list->flows), (std::vector<std::string>{"late", "tie-1", "tie-2", "early"}));
  EXPECT_EQ(list->flows[1].seq, 5);
  EXPECT_EQ(list->flows[1].comment, "again");
  EXPECT_EQ(store.flow_count().value(), 4);
  EXPECT_EQ(store.websocket_messages("tie-1").value().size(), 1u);

  // The stored text is the flow's own compact JSON, started its startedAt.
  RawDb db(db_path());
  EXPECT_EQ(db.scalar("SELECT data FROM flows WHERE id='tie-1'"), json_of(changed));
  EXPECT_EQ(db.scalar("SELECT started FROM flows WHERE id='tie-1'"), "200");
}

TEST_F(StoreTest, ListingFiltersOnlyTheNewest2000) {
  open();
  plant_flows(db_path(), 2500, /*old=*/300);
  Store& store = this->store();

  auto all = store.flows("");
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->flows.size(), 2000u);
  EXPECT_EQ(all->flows.front().id, "f2499");
  EXPECT_EQ(all->flows.back().id, "f500");

  // Only the 300 oldest match, and they are beyond the newest 2000.
  auto old = store.flows("host:old.test");
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_TRUE(old->flows.empty());
  EXPECT_TRUE(old->errors.empty());
}

TEST_F(StoreTest, ListingReportsQueryErrorsAndAppliesTheValidTerms) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("a", 1, "a.test")).ok());
  ASSERT_TRUE(store.add_flow(make_flow("b", 2, "b.test")).ok());

  auto one_bad = store.flows("host:a.test status:abc");
  ASSERT_TRUE(one_bad.ok()) << one_bad.error();
  EXPECT_EQ(ids_of(one_bad->flows), std::vector<std::string>{"a"});
  ASSERT_EQ(one_bad->errors.size(), 1u);
  EXPECT_EQ(one_bad->errors[0].first, "status:abc");
  EXPECT_FALSE(one_bad->errors[0].second.empty());

  auto only_bad = store.flows("status:abc size:>>");
  ASSERT_TRUE(only_bad.ok()) << only_bad.error();
  EXPECT_EQ(ids_of(only_bad->flows), (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(only_bad->errors.size(), 2u);
  EXPECT_EQ(only_bad->errors[0].first, "status:abc");
  EXPECT_EQ(only_bad->errors[1].first, "size:>>");
}

TEST_F(StoreTest, SummariesEmptyOnlyTheBodies) {
  auto flow = make_flow("a", 1);
  flow.request_body = "req";
  flow.request_body_base64 = "AAE=";
  flow.response_body_base64 = "AQI=";
  flow.seq = 9;
  auto summaries = Store::flow_summaries({flow});
  ASSERT_EQ(summaries.size(), 1u);
  auto want = flow;
  want.request_body.clear();
  want.response_body.clear();
  want.request_body_base64.clear();
  want.response_body_base64.clear();
  EXPECT_EQ(summaries[0], want);
}

TEST_F(StoreTest, FetchesByIdsInRequestOrder) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("A", 1)).ok());
  ASSERT_TRUE(store.add_flow(make_flow("B", 2)).ok());
  auto got = store.flows_by_ids({"B", "A", "B", "missing"});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(ids_of(got.value()), (std::vector<std::string>{"B", "A", "B"}));
  EXPECT_EQ(got.value()[1], make_flow("A", 1));  // seq as decoded
  EXPECT_TRUE(store.flows_by_ids({}).value().empty());

  // More ids than one statement binds: 1200 ids over 3 statements, reversed,
  // with every third id unknown.
  plant_flows(db_path(), 900);
  std::vector<std::string> ids, want;
  for (int i = 1199; i >= 0; --i) {
    std::string id = (i % 3 == 0) ? "unknown" + std::to_string(i) : "f" + std::to_string(i);
    ids.push_back(id);
    if (i % 3 != 0 && i < 900) want.push_back(id);
  }
  auto many = store.flows_by_ids(ids);
  ASSERT_TRUE(many.ok()) << many.error();
  EXPECT_EQ(ids_of(many.value()), want);
}

TEST_F(StoreTest, DeletesFlowWithItsMessagesOrNothing) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("ws", 1)).ok());
  ASSERT_TRUE(store.add_flow(make_flow("other", 2)).ok());
  for (const char* id : {"m1", "m2"})
    ASSERT_TRUE(store.add_websocket_message(make_message(id, "ws", 5)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("m3", "other", 5)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("m4", "ghost", 5)).ok());

  ASSERT_TRUE(store.delete_flow("ws").ok());
  EXPECT_EQ(store.flow_by_id("ws").value(), std::nullopt);
  EXPECT_TRUE(store.websocket_messages("ws").value().empty());
  EXPECT_EQ(store.websocket_messages("other").value().size(), 1u);

  // No flow "ghost": the error, and its messages are kept (rolled back).
  auto missing = store.delete_flow("ghost");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "flow ghost not found");
  EXPECT_EQ(store.websocket_messages("ghost").value().size(), 1u);

  // A failing statement inside the transaction rolls the messages back too.
  {
    RawDb db(db_path());
    db.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON flows BEGIN SELECT RAISE(ABORT, 'refused by "
        "test'); END");
  }
  auto refused = store.delete_flow("other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "refused by test");
  EXPECT_EQ(store.websocket_messages("other").value().size(), 1u);
  EXPECT_EQ(store.flow_count().value(), 1);
}

TEST_F(StoreTest, SetsFlagAndTrimmedCommentInPlace) {
  Store& store = open();
  auto flow = make_flow("a", 5);
  flow.flag = "red";
  ASSERT_TRUE(store.add_flow(flow).ok());
  ASSERT_TRUE(store.add_flow(make_flow("b", 5)).ok());

  ASSERT_TRUE(store.set_flow_meta("a", "blue", "\u3000 note\t\u00a0\n").ok());
  auto got = store.flow_by_id("a").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->flag, "blue");
  EXPECT_EQ(got->comment, "note");

  // No flag clears it; a blank comment becomes empty. The row keeps its place.
  ASSERT_TRUE(store.set_flow_meta("a", std::nullopt, " \u2003 ").ok());
  got = store.flow_by_id("a").value();
  EXPECT_EQ(got->flag, std::nullopt);
  EXPECT_EQ(got->comment, "");
  auto list = store.flows("").value();
  EXPECT_EQ(ids_of(list.flows), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(list.flows[1].seq, 1);

  auto missing = store.set_flow_meta("nope", "red", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "flow nope not found");
}

TEST_F(StoreTest, UnreadableRowsAreSkippedByListsAndFailSingleReads) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("good", 10)).ok());
  {
    RawDb db(db_path());
    db.exec("INSERT INTO flows VALUES('broken', '{\"id\":', 20)");
    db.exec("INSERT INTO flows VALUES('blob', x'7b7d', 30)");
    db.exec("INSERT INTO flows VALUES('trailing', '" + json_of(make_flow("trailing", 40)) +
            " x', 40)");
  }
  auto list = store.flows("");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(ids_of(list->flows), std::vector<std::string>{"good"});
  auto chosen = store.flows_by_ids({"broken", "good", "blob", "trailing"});
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(ids_of(chosen.value()), std::vector<std::string>{"good"});

  for (const char* id : {"broken", "blob", "trailing"}) {
    SCOPED_TRACE(id);
    auto one = store.flow_by_id(id);
    ASSERT_FALSE(one.ok());
    EXPECT_FALSE(one.error().empty());
    auto meta = store.set_flow_meta(id, std::nullopt, "");
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error(), one.error());
  }
  auto exported = store.export_foreach("", [](const model::Flow&) { return Result<>(); });
  ASSERT_FALSE(exported.ok());
  EXPECT_FALSE(exported.error().empty());
}

TEST_F(StoreTest, ExportWalksEveryFlowNewestFirstInPages) {
  Store& store = open();
  EXPECT_TRUE(Store::check_export_query("").ok());
  auto bad = Store::check_export_query("status:abc host:x size:>>");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "Invalid query: \"status:abc\": \"status:\" wants a code or 2xx-style class; "
            "\"size:>>\": \"size:\" wants a comparison like >100kb");

  // Exactly two full pages, then an empty one.
  plant_flows(db_path(), 1000, /*old=*/400);
  std::vector<std::string> seen;
  auto total = store.export_foreach("", [&](const model::Flow& flow) {
    seen.push_back(flow.id);
    return Result<>();
  });
  ASSERT_TRUE(total.ok()) << total.error();
  EXPECT_EQ(total.value(), 1000u);
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_EQ(seen.front(), "f999");
  EXPECT_EQ(seen.back(), "f0");

  // The filter spans pages; the total counts only what was handed over.
  seen.clear();
  total = store.export_foreach("host:old.test", [&](const model::Flow& flow) {
    seen.push_back(flow.id);
    return Result<>();
  });
  ASSERT_TRUE(total.ok()) << total.error();
  EXPECT_EQ(total.value(), 400u);
  EXPECT_EQ(seen.front(), "f399");
  // The same walk for a query the caller has parsed already.
  auto parsed = store.export_foreach(filter::parse_query("host:old.test"),
                                     [](const model::Flow&) { return Result<>(); });
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value(), 400u);

  // A callback error ends the walk unchanged; the store is usable afterwards.
  int calls = 0;
  total = store.export_foreach("", [&](const model::Flow&) -> Result<> {
    if (++calls == 3) return Error{"disk full"};
    return {};
  });
  ASSERT_FALSE(total.ok());
  EXPECT_EQ(total.error(), "disk full");
  EXPECT_EQ(calls, 3);

  for (bool pre_parsed : {false, true}) {
    SCOPED_TRACE(pre_parsed);
    auto refuse = [](const model::Flow&) -> Result<> { return Error{"must not be called"}; };
    auto invalid = pre_parsed ? store.export_foreach(filter::parse_query("status:abc"), refuse)
                              : store.export_foreach("status:abc", refuse);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), Store::check_export_query("status:abc").error());
  }
  EXPECT_EQ(store.flow_count().value(), 1000);
}

TEST_F(StoreTest, ConcurrentWritersAndReadersShareOneStore) {
  Store& store = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 50; ++i) {
        auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store.add_flow(make_flow(id, i)).ok());
        if (i % 10 == 0) {
          EXPECT_TRUE(store.flows("host:example.com").ok());
        }
        EXPECT_FALSE(store.passthrough_for("example.com"));
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.flow_count().value(), 200);
}

}  // namespace
}  // namespace brelvo::store::testing
