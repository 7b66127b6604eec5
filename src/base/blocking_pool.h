#pragma once
// The blocking pool: work that would hold an I/O thread (file reads,
// certificate issuance, large database writes) runs on these threads while
// the calling coroutine waits, and the coroutine resumes on its own
// executor afterwards.
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brelvo::base {

// The process-wide pool, made on first use; its threads live until exit.
boost::asio::thread_pool& blocking_pool();

// Runs `fn()` on the blocking pool and returns its value. `fn` must not
// throw: an exception is a bug and reaches the caller's coroutine. Pass a
// named function object (std::move(f)), never a lambda written inside the
// co_await expression: g++ 12 mishandles closure and aggregate temporaries
// there (they are destroyed from a bitwise copy).
namespace detail {
template <class F>
struct BlockingCall {
  using R = std::invoke_result_t<F&>;
  F fn;
  // Results need not be default-constructible: they cross in an optional.
  boost::asio::awaitable<std::optional<R>> operator()() { co_return std::optional<R>(fn()); }
};
}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  detail::BlockingCall<F> call{std::move(fn)};
  auto result = co_await boost::asio::co_spawn(blocking_pool().get_executor(), std::move(call),
                                               boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace brelvo::base
