#pragma once
// The main thread's GLib main loop as the application's main executor: work
// posted to it runs on the thread that runs the loop, one item at a time and
// in the order posted, between the loop's other events (GTK's input, redraws,
// timers). The loop sleeps in poll() until work or an event arrives.
//
// The program reaches the queue through the native front's module
// (native/entry.h): its operations are virtual, and the GLib side of them
// lives in the module (main_loop.cpp).
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace brelvo::native {

// The queue behind the executor, attached to the thread-default GLib main
// context of the thread that makes it. Lives as long as the process: work
// may be posted to it from other threads until the very end.
class MainQueue : public boost::asio::execution_context {
 public:
  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
    std::unique_ptr<Work> next;
  };

  // Makes the queue on the calling thread, which must be the one that runs
  // the main loop.
  static MainQueue& make();
  // Queues `work` and wakes the loop. Any thread.
  virtual void push(std::unique_ptr<Work> work) = 0;
  // Runs the loop until quit() (main thread).
  virtual void run() = 0;
  // Ends run() once the item running now has returned. Any thread.
  virtual void quit() = 0;
  // Calls `handler` on the loop's thread at each SIGINT and SIGTERM from
  // now on, in place of the signals' default action. Main thread, once.
  virtual void on_signals(std::function<void()> handler) = 0;
  // Stops calling the handler. Main thread.
  virtual void forget_signals() = 0;

 protected:
  MainQueue() = default;
  ~MainQueue() = default;
};

template <class Fn>
struct QueuedWork final : MainQueue::Work {
  template <class G>
  explicit QueuedWork(G&& g) : fn(std::forward<G>(g)) {}
  void run() override { fn(); }
  Fn fn;
};

// Satisfies boost::asio::any_io_executor: post, dispatch and co_spawn queue
// their work on the main loop (never run it inline).
class MainExecutor {
 public:
  explicit MainExecutor(MainQueue& queue) : queue_(&queue) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return *queue_;
  }
  static constexpr boost::asio::execution::blocking_t query(
      boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  MainExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F&& f) const {
    queue_->push(std::make_unique<QueuedWork<std::decay_t<F>>>(std::forward<F>(f)));
  }

  friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept {
    return a.queue_ == b.queue_;
  }
  friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept {
    return a.queue_ != b.queue_;
  }

 private:
  MainQueue* queue_;
};

}  // namespace brelvo::native
