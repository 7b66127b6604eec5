// Statistics, clearing (with its automatic vacuum) and compaction.
#include <limits>

#include "store_test_support.h"

namespace brelvo::store::testing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

DatabaseStats stats_of(std::uint64_t page_size, std::uint64_t pages, std::uint64_t free) {
  DatabaseStats s{page_size, pages, free, 0, 0};
  s.file_bytes = page_size * pages;
  s.reclaimable_bytes = page_size * free;
  return s;
}

TEST(VacuumThreshold, NeedsSpaceShareAndPages) {
  struct Case {
    const char* name;
    DatabaseStats stats;
    bool want;
  };
  const Case cases[] = {
      {"25 percent of 156 MiB", stats_of(4096, 40000, 10000), true},
      {"24 percent after rounding down", stats_of(4096, 40000, 9999), false},
      {"30 percent but 8 MiB", stats_of(4096, 6827, 2048), false},
      {"exactly 16 MiB and all free", stats_of(4096, 4096, 4096), true},
      {"one byte short of 16 MiB", {1, 16777215, 16777215, 16777215, 16777215}, false},
      {"empty file", {4096, 0, 0, 0, 0}, false},
      // freelist * 100 would wrap around; saturated it still divides to >= 25.
      {"saturating product", {1, kMax / 50, kMax / 50, kMax / 50, kMax / 50}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vacuum_worthwhile(c.stats), c.want);
  }
}

TEST(DatabaseStatsBody, WritesTheFiveKeysInOrder) {
  EXPECT_EQ(stats_of(4096, 10, 0).body(),
            "{\"pageSize\":4096,\"pageCount\":10,\"freelistCount\":0,\"fileBytes\":40960,"
            "\"reclaimableBytes\":0}");
  EXPECT_EQ(DatabaseStats({kMax, 2, 1, kMax, kMax}).body(),
            "{\"pageSize\":18446744073709551615,\"pageCount\":2,\"freelistCount\":1,"
            "\"fileBytes\":18446744073709551615,\"reclaimableBytes\":18446744073709551615}");
}

TEST_F(StoreTest, ClearingAnEmptyDatabaseRunsNoVacuum) {
  Store& store = open();
  auto stats = store.database_stats();
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_GT(stats->page_count, 0u);
  EXPECT_EQ(stats->file_bytes, stats->page_size * stats->page_count);

  auto cleared = store.clear();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_EQ(cleared->before.freelist_count, 0u);
  EXPECT_FALSE(cleared->vacuumed);
  EXPECT_EQ(cleared->vacuum_error, std::nullopt);
  EXPECT_EQ(cleared->after, cleared->before);
}

TEST_F(StoreTest, ClearingKeepsRulesAndSettingsAndRestartsRowIds) {
  Store& store = open();
  ASSERT_TRUE(store.save_rule(make_rule("r")).ok());
  ASSERT_TRUE(store.set_passthrough(true, {"a.test"}).ok());
  ASSERT_TRUE(store.set_auto_system_proxy(true).ok());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(store.add_flow(make_flow("f" + std::to_string(i), i)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("m", "f1", 1)).ok());

  auto cleared = store.clear();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_FALSE(cleared->vacuumed);
  EXPECT_EQ(store.flow_count().value(), 0);
  EXPECT_TRUE(store.websocket_messages("f1").value().empty());
  EXPECT_EQ(store.rules().value().size(), 1u);
  EXPECT_TRUE(store.passthrough_for("a.test"));
  EXPECT_EQ(store.auto_system_proxy_preference(), true);

  ASSERT_TRUE(store.add_flow(make_flow("next", 9)).ok());
  EXPECT_EQ(store.flows("").value().flows.at(0).seq, 1);
}

TEST_F(StoreTest, ClearingVacuumsWhenEnoughSpaceIsFreed) {
  Store& store = open();
  {
    // About 20 MiB of flows, all of which clearing frees.
    RawDb db(db_path());
    db.exec("BEGIN");
    for (int i = 0; i < 200; ++i) {
      auto flow = make_flow("big" + std::to_string(i), i);
      flow.response_body.assign(100 * 1024, static_cast<char>('a' + i % 26));
      db.run("INSERT INTO flows VALUES(?1,?2,?3)",
             {flow.id, json_of(flow), std::to_string(flow.started_at)});
    }
    db.exec("COMMIT");
  }
  auto cleared = store.clear();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_TRUE(vacuum_worthwhile(cleared->before));
  EXPECT_TRUE(cleared->vacuumed);
  EXPECT_EQ(cleared->vacuum_error, std::nullopt);
  EXPECT_GE(cleared->before.reclaimable_bytes, 16u * 1024 * 1024);
  EXPECT_EQ(cleared->after.freelist_count, 0u);
  EXPECT_LT(cleared->after.page_count, cleared->before.page_count / 10);
}

TEST_F(StoreTest, FailedDeleteRollsTheClearingBack) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("f", 1)).ok());
  ASSERT_TRUE(store.add_websocket_message(make_message("m", "f", 1)).ok());
  {
    RawDb db(db_path());
    db.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON flows BEGIN SELECT RAISE(ABORT, 'kept by "
        "test'); END");
  }
  auto cleared = store.clear();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), "kept by test");
  EXPECT_EQ(store.flow_count().value(), 1);
  EXPECT_EQ(store.websocket_messages("f").value().size(), 1u);
}

TEST_F(StoreTest, CompactionAlwaysVacuums) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("f", 1)).ok());
  auto compacted = store.compact();
  ASSERT_TRUE(compacted.ok()) << compacted.error();
  EXPECT_EQ(compacted->before.page_count, compacted->after.page_count);

  // Freed pages that clearing left in the file are given back.
  {
    RawDb db(db_path());
    db.exec("BEGIN");
    for (int i = 0; i < 50; ++i) {
      auto flow = make_flow("g" + std::to_string(i), i);
      flow.response_body.assign(8192, 'x');
      db.run("INSERT INTO flows VALUES(?1,?2,?3)",
             {flow.id, json_of(flow), std::to_string(flow.started_at)});
    }
    db.exec("COMMIT");
  }
  auto cleared = store.clear();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_FALSE(cleared->vacuumed);
  EXPECT_GT(cleared->after.freelist_count, 0u);
  compacted = store.compact();
  ASSERT_TRUE(compacted.ok()) << compacted.error();
  EXPECT_EQ(compacted->before, cleared->after);
  EXPECT_EQ(compacted->after.freelist_count, 0u);
  EXPECT_LT(compacted->after.page_count, compacted->before.page_count);
}

}  // namespace
}  // namespace brelvo::store::testing
