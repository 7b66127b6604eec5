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

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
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
    auto wait = std::make_shared<Wait>(boost::asio::make_strand(executor));
    // A cancellation of this wait (the loser of an awaitable operator) ends
    // the wait on its strand. It is passed on by hand, not by co_spawn: the
    // cancellation co_spawn forwards to another executor can run after the
    // spawned wait has ended and freed what it then reads.
    boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    boost::asio::cancellation_slot outer = state.slot();
    if (outer.is_connected()) {
      outer.assign([wait](boost::asio::cancellation_type) {
        boost::asio::post(wait->timer.get_executor(), [wait] {
          wait->cancelled = true;
          wait->timer.cancel();
        });
      });
    }
    auto outcome = co_await boost::asio::co_spawn(
        wait->timer.get_executor(), wait_on_strand(wait),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                            boost::asio::use_awaitable));
    if (outer.is_connected()) outer.clear();
    co_return outcome;
  }

 private:
  // One wait's timer and whether the wait was cancelled, both touched only
  // on the timer's strand.
  struct Wait {
    explicit Wait(boost::asio::strand<boost::asio::any_io_executor> strand)
        : timer(std::move(strand), boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
    bool cancelled = false;
  };

  // The wait, on the timer's strand.
  boost::asio::awaitable<std::optional<T>> wait_on_strand(std::shared_ptr<Wait> wait) {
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
      // The wake cancels the timer on its strand, so the cancel can only run
      // once the wait below has begun.
      waiter.signal = this;
      waiter.id = next_wait_++;
      wakes_.emplace(waiter.id, [wait] {
        boost::asio::post(wait->timer.get_executor(), [wait] { wait->timer.cancel(); });
      });
    }
    // Cancelled before the wait began: the timer's cancel came too early.
    if (wait->cancelled) co_return std::nullopt;
    co_await wait->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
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
