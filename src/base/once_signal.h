#pragma once
// OnceSignal: a signal that is settled once, with a value or closed without
// one, and that any number of coroutines await. Every call may be made from
// any thread; a waiter is woken on its own executor. Header-only; its users
// link Boost (Asio).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brelvo::base {

template <class T>
class OnceSignal {
 public:
  OnceSignal() = default;
  OnceSignal(const OnceSignal&) = delete;
  OnceSignal& operator=(const OnceSignal&) = delete;

  // Settles with `value` and wakes every waiter; false, changing nothing,
  // when it was settled already.
  bool set(T value) { return settle(std::optional<T>(std::move(value))); }

  // Settles without a value; false when it was settled already.
  bool close() { return settle(std::nullopt); }

  // None while unsettled; else the value, or an empty one when closed.
  std::optional<std::optional<T>> settled() const {
    std::lock_guard lock(mutex_);
    return outcome_;
  }

  // Completes once the signal is settled (at once when it is already): its
  // value, or none when it was closed or the wait was cancelled (per-operation
  // cancellation, as the awaitable operators use it). Any executor will do,
  // one of several threads too; the signal must outlive the wait.
  boost::asio::awaitable<std::optional<T>> wait() {
    if (auto settled = this->settled()) co_return *settled;
    // The wait runs on a strand of its own: the wake below is posted to it
    // and so cannot run before the wait on the timer has begun, which on an
    // executor of several threads it could, and the waiter would never wake.
    auto executor = co_await boost::asio::this_coro::executor;
    co_return co_await boost::asio::co_spawn(boost::asio::make_strand(executor), wait_on_strand(),
                                             boost::asio::use_awaitable);
  }

 private:
  // The wait, on a strand (or a one-thread executor).
  boost::asio::awaitable<std::optional<T>> wait_on_strand() {
    auto executor = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<boost::asio::steady_timer>(
        executor, boost::asio::steady_timer::time_point::max());
    // The waiter leaves the list when the wait ends, also when it ends
    // otherwise than by the signal: a waiter that loses a race abandons its
    // wait, and would otherwise pile up.
    struct Waiter {
      OnceSignal* signal = nullptr;
      std::uint64_t id = 0;
      ~Waiter() {
        if (!signal) return;
        std::lock_guard lock(signal->mutex_);
        signal->wakes_.erase(id);
      }
    } waiter;
    {
      std::lock_guard lock(mutex_);
      if (outcome_) co_return *outcome_;
      // The wake cancels the timer on the waiting coroutine's executor, so the
      // cancel can only run once the wait below has begun.
      waiter.signal = this;
      waiter.id = next_wait_++;
      wakes_.emplace(waiter.id, [executor, timer] {
        boost::asio::post(executor, [timer] { timer->cancel(); });
      });
    }
    co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    std::lock_guard lock(mutex_);
    if (outcome_) co_return *outcome_;
    co_return std::nullopt;
  }

  bool settle(std::optional<T> outcome) {
    std::map<std::uint64_t, std::function<void()>> wakes;
    {
      std::lock_guard lock(mutex_);
      if (outcome_) return false;
      outcome_.emplace(std::move(outcome));
      wakes.swap(wakes_);
    }
    for (auto& [id, wake] : wakes) wake();
    return true;
  }

  mutable std::mutex mutex_;
  std::optional<std::optional<T>> outcome_;               // guarded by mutex_
  std::map<std::uint64_t, std::function<void()>> wakes_;  // guarded by mutex_
  std::uint64_t next_wait_ = 0;                           // guarded by mutex_
};

}  // namespace brelvo::base
