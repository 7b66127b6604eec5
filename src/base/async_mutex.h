#pragma once
// AsyncMutex: a mutex that coroutines wait for without holding a thread.
// Waiters get the lock in the order they asked for it. Header-only; its
// users link Boost (Asio).
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brelvo::base {

class AsyncMutex {
 public:
  // Holds the mutex until it is destroyed.
  class [[nodiscard]] Lock {
   public:
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    Lock(Lock&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (mutex_ != nullptr) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes when the caller holds the mutex. A wait must not be cancelled
  // (the mutex would be handed to nobody). Any executor, any thread.
  boost::asio::awaitable<Lock> lock() {
    auto executor = co_await boost::asio::this_coro::executor;
    auto wake = std::make_shared<Channel>(executor, 1);
    {
      std::lock_guard guard(mutex_);
      if (!locked_) {
        locked_ = true;
        co_return Lock(this);
      }
      waiters_.push_back(wake);
    }
    // unlock() hands the mutex over by sending; the channel keeps a send
    // that comes before this receive.
    co_await wake->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return Lock(this);
  }

  // Takes the mutex when it is free, without waiting.
  std::unique_ptr<Lock> try_lock() {
    std::lock_guard guard(mutex_);
    if (locked_) return nullptr;
    locked_ = true;
    return std::make_unique<Lock>(this);
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void unlock() {
    std::shared_ptr<Channel> next;
    {
      std::lock_guard guard(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next->try_send(boost::system::error_code{});
  }

  std::mutex mutex_;
  bool locked_ = false;                           // guarded by mutex_
  std::deque<std::shared_ptr<Channel>> waiters_;  // guarded by mutex_
};

}  // namespace brelvo::base
