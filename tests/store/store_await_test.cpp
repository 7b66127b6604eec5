// A coroutine stores a flow through the writer and resumes on its own
// executor once the flow is durable; its thread keeps serving other tasks
// while the store is busy. A coroutine waiting for the writer to catch up is
// woken by its commit, and can give the wait up.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <optional>
#include <thread>

#include "store/store_await.h"
#include "store_test_support.h"
#include "support/coroutine.h"
#include "support/held_store.h"
#include "support/wait.h"

namespace brelvo::store::testing {
namespace {

namespace asio = boost::asio;

using brelvo::testing::HeldConnection;

TEST_F(StoreTest, CoroutineStoresAFlowWithoutBlockingItsThread) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("first", 1)).ok());

  // An export walk holds the connection until the io thread, still free,
  // has ticked a few times.
  std::promise<void> holding, release;
  bool released_by_ticks = false;
  std::thread walker([&] {
    auto walk = store.export_foreach("", [&](const model::Flow&) {
      holding.set_value();
      released_by_ticks =
          release.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      return Result<>();
    });
    EXPECT_TRUE(walk.ok());
  });
  ASSERT_TRUE(brelvo::testing::wait_ready(holding.get_future(), "the walk to hold the connection"));

  asio::io_context io;
  const auto io_thread = std::this_thread::get_id();
  bool stored = false, resumed_on_io_thread = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Result<> result = co_await add_flow_awaitable(store, make_flow("second", 2));
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
        stored = result.ok();
        resumed_on_io_thread = std::this_thread::get_id() == io_thread;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        for (int tick = 0; tick < 5; ++tick) {
          timer.expires_after(std::chrono::milliseconds(1));
          co_await timer.async_wait(asio::use_awaitable);
        }
        release.set_value();
      },
      asio::detached);
  brelvo::testing::run_within(io);
  walker.join();

  EXPECT_TRUE(released_by_ticks);
  EXPECT_TRUE(stored);
  EXPECT_TRUE(resumed_on_io_thread);
  EXPECT_EQ(store.flow_count().value(), 2);
}

TEST_F(StoreTest, BacklogWaitEndsWithTheCommitThatDrainsIt) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("first", 1)).ok());
  HeldConnection held(store);
  for (int i = 0; i < 3; ++i)
    store.add_flow_async(make_flow("queued-" + std::to_string(i), 10 + i), [](Result<>) {});
  EXPECT_EQ(store.flow_backlog_flows(), 3u);

  asio::io_context io;
  bool given_up = false, drained = false;
  std::size_t backlog_when_given_up = 0;
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        // Given up for a timer, the wait ends while the flows still wait.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        auto first =
            co_await (flow_backlog_at_most(store, 0, 0) || timer.async_wait(asio::use_awaitable));
        given_up = first.index() == 1;
        backlog_when_given_up = store.flow_backlog_flows();
        held.release();
        co_await flow_backlog_at_most(store, 0, 0);
        drained = store.flow_backlog_flows() == 0;
      },
      asio::detached);
  io.run_for(std::chrono::seconds(30));

  EXPECT_TRUE(given_up);
  EXPECT_EQ(backlog_when_given_up, 3u);
  EXPECT_TRUE(drained);
  EXPECT_EQ(store.flow_count().value(), 4);
}

// Coroutines that hand in flows faster than the writer takes them wait for
// room in its byte budget, before their flows are encoded: while the writer
// is held, only as many flows as fit in the budget are handed in; once it
// goes on, every flow is stored.
// A flow stored as its last use gives its bodies up once its row is encoded,
// while the commit still waits; the stored flow has them whole.
TEST_F(StoreTest, LastUseOfAFlowReleasesItsBodiesBeforeTheCommit) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("first", 1)).ok());
  std::optional<HeldConnection> held(std::in_place, store);

  auto flow = make_flow("big", 2);
  flow.request_body.assign(3000, 'q');
  flow.response_body_base64.assign(1 << 20, 'A');
  const model::Flow original = flow;
  asio::io_context io;
  bool stored = false, released_while_waiting = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        stored = (co_await add_flow_releasing_bodies(store, flow)).ok();
      },
      asio::detached);
  // On the same thread: once the row is handed in, the flow's bodies are gone.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        while (store.flow_backlog_flows() == 0) {
          timer.expires_after(std::chrono::milliseconds(1));
          co_await timer.async_wait(asio::use_awaitable);
        }
        released_while_waiting = flow.request_body.empty() && flow.response_body_base64.empty() &&
                                 flow.request_body.capacity() < 100 &&
                                 flow.response_body_base64.capacity() < 100;
        held.reset();
      },
      asio::detached);
  brelvo::testing::run_within(io);
  store.wait_for_flow_writes();

  EXPECT_TRUE(released_while_waiting);
  EXPECT_TRUE(stored);
  EXPECT_EQ(flow.id, original.id);
  EXPECT_EQ(flow.status, original.status);
  auto read = store.flow_by_id("big");
  ASSERT_TRUE(read.ok() && read.value());
  EXPECT_EQ(read.value()->request_body, original.request_body);
  EXPECT_EQ(read.value()->response_body_base64, original.response_body_base64);
}

TEST_F(StoreTest, CoroutinesWaitForRoomInTheWritersByteBudget) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("first", 1)).ok());
  std::optional<HeldConnection> held(std::in_place, store);

  const std::size_t budget = store.flow_budget_bytes();
  const std::size_t body = budget / 8;
  constexpr int kFlows = 20;
  asio::io_context io;
  std::atomic<int> asked{0}, stored{0};
  for (int i = 0; i < kFlows; ++i)
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto flow = make_flow("big-" + std::to_string(i), 100 + i);
          flow.response_body.assign(body, 'b');
          ++asked;
          if ((co_await add_flow_awaitable(store, flow)).ok()) ++stored;
        },
        asio::detached);
  std::thread runner([&] { io.run_for(std::chrono::seconds(60)); });
  // Eight flows of an eighth each would pass the budget by their margins.
  const std::size_t fit = 7;
  EXPECT_TRUE(brelvo::testing::poll_until(
      [&] { return asked == kFlows && store.flow_backlog_flows() == fit; },
      "the flows that fit to be handed in"));
  EXPECT_LE(store.flow_backlog_bytes(), budget);
  EXPECT_EQ(store.flow_backlog_flows(), fit);
  held.reset();
  runner.join();
  store.wait_for_flow_writes();  // the writer lets go of the io_context's executor
  EXPECT_EQ(stored, kFlows);
  EXPECT_EQ(store.flow_count().value(), kFlows + 1);
  EXPECT_EQ(store.flow_backlog_bytes(), 0u);
}

// WebSocket messages go through the flows' writer: in the order handed in,
// behind the flows before them, counted in the writer's bytes but not as
// flows; a coroutine resumes once its messages are durable.
TEST_F(StoreTest, WebSocketMessagesGoThroughTheWriterInOrder) {
  Store& store = open();
  ASSERT_TRUE(store.add_flow(make_flow("ws", 1)).ok());
  std::optional<HeldConnection> held(std::in_place, store);

  std::vector<std::string> completed;
  store.add_flow_async(make_flow("before", 2), [&](Result<> r) {
    EXPECT_TRUE(r.ok());
    completed.push_back("before");
  });
  // Equal starts: the listing's order is the order of the inserts.
  const std::vector<model::WebSocketMessage> messages = {
      make_message("m2", "ws", 10), make_message("m1", "ws", 10), make_message("m3", "ws", 10)};
  const std::size_t flow_bytes = store.flow_backlog_bytes();
  asio::io_context io;
  std::optional<Result<>> stored;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        stored = co_await add_websocket_messages_awaitable(store, messages);
        completed.push_back("messages");
      },
      asio::detached);
  std::thread runner([&] { io.run_for(std::chrono::seconds(30)); });
  EXPECT_TRUE(brelvo::testing::poll_until([&] { return store.flow_backlog_bytes() > flow_bytes; },
                                          "the messages to be handed in"));
  EXPECT_EQ(store.flow_backlog_flows(), 1u);
  EXPECT_FALSE(stored.has_value());
  held.reset();
  runner.join();
  store.wait_for_flow_writes();

  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->ok());
  EXPECT_EQ(completed, (std::vector<std::string>{"before", "messages"}));
  auto listed = store.websocket_messages("ws");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, messages);
  EXPECT_EQ(store.flow_backlog_bytes(), 0u);
}

}  // namespace
}  // namespace brelvo::store::testing
