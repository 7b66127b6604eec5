#pragma once
// Work handed to the blocking pool by a command, with the job's own failure
// (it threw) kept apart from the error text the work returns.
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/blocking_pool.h"
#include "base/exception_text.h"
#include "base/result.h"

namespace brelvo::app {

// The text of a job that ended by an exception.
inline std::string job_failure_text(std::exception_ptr e) {
  return base::exception_text(e, "blocking task failed");
}

namespace detail {
template <class F>
struct GuardedJob {
  using R = std::invoke_result_t<F&>;
  F fn;
  Result<R> operator()() {
    try {
      return Result<R>(fn());
    } catch (...) {
      return Error{job_failure_text(std::current_exception())};
    }
  }
};
}  // namespace detail

// Runs `fn()` on the blocking pool. The outer result fails with the job's
// failure text when `fn` threw; otherwise it holds what `fn` returned. Pass
// a named function object (see base::run_blocking).
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>>> run_job(F fn) {
  detail::GuardedJob<F> job{std::move(fn)};
  co_return co_await base::run_blocking(std::move(job));
}

}  // namespace brelvo::app
