// A coroutine stores a flow through the writer and resumes on its own
// executor once the flow is durable; its thread keeps serving other tasks
// while the store is busy.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <thread>

#include "store/store_await.h"
#include "store_test_support.h"
#include "support/coroutine.h"

namespace brelvo::store::testing {
namespace {

namespace asio = boost::asio;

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

}  // namespace
}  // namespace brelvo::store::testing
