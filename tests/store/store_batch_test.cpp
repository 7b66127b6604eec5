// Storing many flows in one transaction: same rows as add_flow one by one,
// and on a failed insert the flows before it stay.
#include "store_test_support.h"

namespace brelvo::store::testing {
namespace {

TEST_F(StoreTest, AddFlowsStoresInOrderAndReplacesLikeAddFlow) {
  Store& store = open();
  ASSERT_TRUE(store.add_flows({}).ok());
  ASSERT_TRUE(store.add_flow(make_flow("b", 100)).ok());

  auto replaced = make_flow("b", 100);
  replaced.comment = "again";
  const std::vector<model::Flow> batch = {make_flow("a", 100), replaced, make_flow("c", 100)};
  ASSERT_TRUE(store.add_flows(batch).ok());

  // Equal start times list by row id, newest first: the batch's order, with
  // the replaced flow in its new place.
  auto list = store.flows("");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(ids_of(list->flows), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(list->flows[1].comment, "again");
  RawDb db(db_path());
  EXPECT_EQ(db.scalar("SELECT data FROM flows WHERE id='c'"), json_of(batch[2]));
  EXPECT_EQ(db.scalar("SELECT started FROM flows WHERE id='c'"), "100");
}

TEST_F(StoreTest, AddFlowsKeepsTheFlowsBeforeAFailedInsert) {
  Store& store = open();
  {
    RawDb db(db_path());
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON flows WHEN NEW.id LIKE 'bad%' "
        "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  }
  auto failed = store.add_flows(std::vector<model::Flow>{make_flow("a", 1), make_flow("b", 2),
                                                         make_flow("bad", 3), make_flow("c", 4)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "refused by trigger");
  EXPECT_EQ(ids_of(store.flows("").value().flows), (std::vector<std::string>{"b", "a"}));

  failed = store.add_flows(std::vector<model::Flow>{make_flow("bad2", 5), make_flow("d", 6)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(store.flow_count().value(), 2);
  // The connection is usable afterwards.
  ASSERT_TRUE(store.add_flows(std::vector<model::Flow>{make_flow("e", 7)}).ok());
  EXPECT_EQ(store.flow_count().value(), 3);
}

}  // namespace
}  // namespace brelvo::store::testing

namespace brelvo::store::testing {
namespace {

TEST_F(StoreTest, AddFlowsOfALargeBatchStoresEachFlowsOwnText) {
  // Large enough for the encoding to be shared out between threads.
  Store& store = open();
  std::vector<model::Flow> batch;
  for (int i = 0; i < 3001; ++i) {
    auto flow = make_flow("f" + std::to_string(i), 1000 + i);
    flow.response_body =
        std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    batch.push_back(std::move(flow));
  }
  ASSERT_TRUE(store.add_flows(batch).ok());
  RawDb db(db_path());
  for (int i : {0, 511, 512, 1500, 2250, 3000}) {
    SCOPED_TRACE(i);
    const auto& flow = batch[static_cast<std::size_t>(i)];
    EXPECT_EQ(db.scalar("SELECT data FROM flows WHERE id='" + flow.id + "'"), json_of(flow));
    EXPECT_EQ(db.scalar("SELECT rowid FROM flows WHERE id='" + flow.id + "'"),
              std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace brelvo::store::testing
