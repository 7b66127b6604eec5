#pragma once
// A clean stop of the proxy at the program's exit (SIGINT, SIGTERM, Quit):
// no new connection is taken, every request already read is answered and
// its flow stored, within a bound, so that a wedged connection cannot hold
// the exit; only then do the network threads stop. The caller then waits
// for the store's writer (Store::wait_for_flow_writes) and lets the store go,
// which closes the database.
//
//   1. close the process's request gauge: every request served from now on
//      is its connection's last (proxy/exchange/request_gauge.h);
//   2. stop the listener (each mode has its own way, below);
//   3. finish_requests: wait until no request is under way, then until the
//      store's writer holds nothing any more, each within the bound.
// Connections still in an exchange after that are cut when the network
// threads stop; idle ones (waiting for a next request) and relays are cut
// at once.
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace brelvo::store {
class Store;
}
namespace brelvo::proxy {
struct ProxyRuntime;
}

namespace brelvo::app {

struct AppState;

// How long each of the waits of finish_requests may last.
inline constexpr std::chrono::seconds kCleanStopBound{5};

// Step 1: from now on every request served is its connection's last.
void close_requests();

// Step 2 in headless mode: sends the stop signal of the running listener,
// if one runs yet (the caller sends again until serve() returned). Any
// thread.
void stop_accepting(proxy::ProxyRuntime& runtime);

// Step 2 on the desktop: under AppState.lifecycle, stops the listener as
// the stop_proxy command does (breakpoints released, the stop signal sent)
// and completes once its task has ended and its socket is closed. Nothing
// when no listener runs. Records nothing and leaves the system proxy alone
// (the exit restores it). Run on the async runtime.
boost::asio::awaitable<void> stop_listener_for_exit(AppState& state);

// Step 3. Waits until no request is under way, or `bound`; then until the
// store's writer has taken every flow handed to it or waited for room in
// its budget (Store::drain_flow_writes), or `bound` again. True when both
// finished in time. Blocks: call on a thread that serves no connection,
// while the network threads still run.
bool finish_requests(store::Store& store, std::chrono::steady_clock::duration bound);

}  // namespace brelvo::app
