#pragma once
// Starting and stopping the desktop application's proxy listener. The listener task runs
// on the async runtime until it is told to stop or accepting fails.
#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"

namespace brelvo::app {

struct AppState;

// Under AppState.lifecycle: nothing when the listener runs already (whatever
// `port` says); otherwise binds 0.0.0.0:`port` (0: a free port chosen by the
// system), records the port actually bound, sets `running`, starts the
// listener task on `runtime` and records proxy/listener-started. Fails with
// "Unable to listen on 0.0.0.0:{port}: {reason}", changing nothing.
//
// The listener task clears `running` when it ends; when accepting failed it
// records proxy/listener-stopped (error) with the accept error's text.
boost::asio::awaitable<Result<>> start_proxy_runtime(AppState& state,
                                                     boost::asio::any_io_executor runtime,
                                                     std::uint16_t port);

// Under AppState.lifecycle (the caller holds it): releases every waiting
// breakpoint, signals the listener to stop and waits for its task to end.
// Nothing when no listener runs.
boost::asio::awaitable<void> stop_proxy_runtime(AppState& state);

}  // namespace brelvo::app
