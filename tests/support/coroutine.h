#pragma once
// Running coroutines on a test's io_context, every run bounded by a limit
// that only a broken test reaches. An exception inside a coroutine is thrown
// out of the run; a run that does not end in time fails the test and
// throws, so the test goes no further.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/wait.h"

namespace brelvo::testing {

namespace net = boost::asio;

// Rethrows a coroutine's exception out of io_context::run.
inline void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Runs `io` until it has no work left. Fails the test and throws when work
// is still there after `limit`.
inline void run_within(net::io_context& io,
                       std::chrono::steady_clock::duration limit = kWaitLimit) {
  io.restart();
  io.run_for(limit);
  if (!io.stopped()) {
    ADD_FAILURE() << "the io_context still had work after the wait limit";
    throw std::runtime_error("io_context run did not end in time");
  }
  io.restart();
}

// Runs handlers of `io` until `done()` holds. Fails the test and throws when
// it does not hold within `limit` or `io` runs out of work first.
template <class Predicate>
void run_until(net::io_context& io, Predicate done,
               std::chrono::steady_clock::duration limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!done()) {
    if (io.run_one_until(deadline) == 0) {
      ADD_FAILURE() << (io.stopped() ? "the io_context ran out of work before the awaited state"
                                     : "gave up waiting on the io_context");
      throw std::runtime_error("io_context wait did not end in time");
    }
  }
}

template <class T>
net::awaitable<void> store_into(net::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Starts `task` on `io`; `out` receives its value when it ends.
template <class T>
void start(net::io_context& io, net::awaitable<T> task, std::optional<T>& out) {
  net::co_spawn(io, store_into(std::move(task), out), rethrow);
}

// Runs `task` (and everything else on `io`) to the end and returns the
// task's value.
template <class T>
T run_await(net::io_context& io, net::awaitable<T> task,
            std::chrono::steady_clock::duration limit = kWaitLimit) {
  std::optional<T> out;
  start(io, std::move(task), out);
  run_within(io, limit);
  if (!out) throw std::runtime_error("task did not finish");
  return std::move(*out);
}

inline void run_await(net::io_context& io, net::awaitable<void> task,
                      std::chrono::steady_clock::duration limit = kWaitLimit) {
  net::co_spawn(io, std::move(task), rethrow);
  run_within(io, limit);
}

}  // namespace brelvo::testing
