#include "base/once_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "support/wait.h"

namespace {

namespace net = boost::asio;
using brelvo::base::OnceSignal;
using brelvo::testing::get_within;

// An io_context run by `threads` threads for the life of the object.
class Runtime {
 public:
  explicit Runtime(int threads) : io_(threads), work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  net::io_context& io() { return io_; }

 private:
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Starts a wait on `executor`; its outcome arrives in the future.
std::future<std::optional<int>> start_wait(net::any_io_executor executor, OnceSignal<int>& signal) {
  std::promise<std::optional<int>> promise;
  auto future = promise.get_future();
  net::co_spawn(
      executor, signal.wait(),
      [promise = std::move(promise)](std::exception_ptr, std::optional<int> value) mutable {
        promise.set_value(value);
      });
  return future;
}

TEST(OnceSignal, SettledSignalAnswersAtOnceWithItsValueOrNone) {
  Runtime runtime(1);
  OnceSignal<int> set;
  EXPECT_TRUE(set.set(7));
  EXPECT_FALSE(set.set(8));
  EXPECT_FALSE(set.close());
  auto value = start_wait(runtime.io().get_executor(), set);
  EXPECT_EQ(get_within(value, "a wait on a set signal"), 7);

  OnceSignal<int> closed;
  EXPECT_TRUE(closed.close());
  EXPECT_FALSE(closed.set(1));
  auto none = start_wait(runtime.io().get_executor(), closed);
  EXPECT_EQ(get_within(none, "a wait on a closed signal"), std::nullopt);
  ASSERT_TRUE(closed.settled().has_value());
  EXPECT_FALSE(closed.settled()->has_value());
}

// Waiters on an executor of several threads (no strand), settled from
// another thread while they begin to wait: each must wake. A wake that ran
// before its waiter had started waiting used to be lost, and the waiter
// hung for good.
TEST(OnceSignal, EveryWaiterWakesWhenSettledFromAnotherThread) {
  Runtime runtime(4);
  for (int round = 0; round < 2000; ++round) {
    OnceSignal<int> signal;
    std::vector<std::future<std::optional<int>>> waits;
    for (int i = 0; i < 3; ++i) waits.push_back(start_wait(runtime.io().get_executor(), signal));
    signal.set(round);
    for (auto& wait : waits) ASSERT_EQ(get_within(wait, "a waiter to wake"), round);
  }
}

// A wait that loses to a timer ends with no value and leaves the signal
// usable; a later wait still gets the value.
TEST(OnceSignal, CancelledWaitEndsWithoutValue) {
  using namespace net::experimental::awaitable_operators;
  Runtime runtime(2);
  OnceSignal<int> signal;
  auto strand = net::make_strand(runtime.io());
  std::promise<std::size_t> winner;
  auto won = winner.get_future();
  net::co_spawn(
      strand,
      [&signal]() -> net::awaitable<std::size_t> {
        net::steady_timer timer(co_await net::this_coro::executor, std::chrono::milliseconds(1));
        auto first = co_await (signal.wait() || timer.async_wait(net::use_awaitable));
        co_return first.index();
      },
      [&winner](std::exception_ptr, std::size_t index) { winner.set_value(index); });
  EXPECT_EQ(get_within(won, "the timer to win"), 1u);

  signal.set(3);
  auto later = start_wait(strand, signal);
  EXPECT_EQ(get_within(later, "a wait after a cancelled one"), 3);
}

// A wait cancelled while another thread settles the signal, over many
// rounds: each race ends, with the signal's value or none, and nothing the
// cancellation reaches is gone by then (the sanitizers' builds watch this).
// Passed on through co_spawn, such a cancellation used to run after the
// spawned wait had ended and read what it had freed.
TEST(OnceSignal, CancelRacingTheSettleEndsEveryWait) {
  using namespace net::experimental::awaitable_operators;
  Runtime runtime(4);
  for (int round = 0; round < 2000; ++round) {
    OnceSignal<int> signal;
    std::promise<std::size_t> ended;
    auto end = ended.get_future();
    net::co_spawn(
        net::make_strand(runtime.io()),
        [&signal]() -> net::awaitable<std::size_t> {
          net::steady_timer timer(co_await net::this_coro::executor, std::chrono::microseconds(0));
          auto first = co_await (signal.wait() || timer.async_wait(net::use_awaitable));
          co_return first.index();
        },
        [&ended](std::exception_ptr, std::size_t index) { ended.set_value(index); });
    signal.set(round);
    ASSERT_LE(get_within(end, "the race to end"), 1u);
  }
}

}  // namespace
