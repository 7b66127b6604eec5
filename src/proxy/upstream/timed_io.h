#pragma once
// One asynchronous read or write raced against a timer, for the reads of
// messages and the writes to clients that may wait only so long.
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "base/mono_clock.h"
#include "base/use_result.h"

namespace brelvo::proxy {

// How one timed operation ended: its error and byte count, and whether the
// timer ended first (the operation was then cancelled).
struct TimedOutcome {
  boost::system::error_code ec;
  std::size_t n = 0;
  bool timed_out = false;
};

// Runs `start(token)`, which begins one async_read_some or async_write_some
// with `token` as its completion token, and cancels it once `timeout` has
// passed. A cancellation of the calling task reaches the operation as it
// would without the timer.
//
// The timer cancels the operation through a signal of its own rather than
// racing two spawned tasks: every read of every message goes through here,
// and a race of tasks costs two coroutine frames, their dispatches and a
// parallel group per operation. The timer runs on the caller's executor (the
// connection's strand or single thread), so its handler and this task never
// run at once.
template <class Start>
boost::asio::awaitable<TimedOutcome> within_timeout(boost::asio::steady_timer& timer,
                                                    base::MonoClock::duration timeout,
                                                    Start start) {
  struct Race {
    boost::asio::cancellation_signal signal;
    bool timed_out = false;
    bool done = false;
  };
  // Shared with the timer's handler, which may run after this task moved on.
  auto race = std::make_shared<Race>();
  timer.expires_after(timeout);
  timer.async_wait([race](const boost::system::error_code& ec) {
    if (ec || race->done) return;
    race->timed_out = true;
    race->signal.emit(boost::asio::cancellation_type::all);
  });
  boost::asio::cancellation_state caller = co_await boost::asio::this_coro::cancellation_state;
  boost::asio::cancellation_slot outer = caller.slot();
  if (outer.is_connected()) {
    outer.assign([race](boost::asio::cancellation_type type) {
      if (!race->done) race->signal.emit(type);
    });
  }
  auto [ec, n] =
      co_await start(boost::asio::bind_cancellation_slot(race->signal.slot(), base::use_result));
  race->done = true;
  if (outer.is_connected()) outer.clear();
  timer.cancel();
  co_return TimedOutcome{ec, n, race->timed_out};
}

}  // namespace brelvo::proxy
