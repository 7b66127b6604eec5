// Storing the WebSocket messages of one read in one transaction.
#include <gtest/gtest.h>

#include "store_test_support.h"

namespace brelvo::store::testing {
namespace {

using BatchTest = StoreTest;

TEST_F(BatchTest, StoresAllInOrder) {
  Store& store = open();
  ASSERT_TRUE(store.add_websocket_messages({}).ok());
  std::vector<model::WebSocketMessage> batch;
  for (int i = 0; i < 5; ++i) batch.push_back(make_message("m" + std::to_string(i), "f1", 100));
  ASSERT_TRUE(store.add_websocket_messages(batch).ok());
  auto listed = store.websocket_messages("f1");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, batch);
}

TEST_F(BatchTest, AllOrNothing) {
  Store& store = open();
  {
    RawDb raw(db_path());
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON websocket_messages WHEN NEW.id='bad' "
        "BEGIN SELECT RAISE(ABORT,'refused'); END;");
  }
  auto result = store.add_websocket_messages(
      {make_message("a", "f1", 1), make_message("bad", "f1", 2), make_message("c", "f1", 3)});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "refused");
  EXPECT_TRUE(store.websocket_messages("f1")->empty());
  // The connection is usable afterwards.
  ASSERT_TRUE(store.add_websocket_messages({make_message("d", "f1", 4)}).ok());
  EXPECT_EQ(store.websocket_messages("f1")->size(), 1u);
}

}  // namespace
}  // namespace brelvo::store::testing
