#include "app/clean_stop.h"

#include <mutex>

#include "app/app_state.h"
#include "app/proxy_lifecycle.h"
#include "proxy/exchange/request_gauge.h"
#include "proxy/listener/runtime.h"
#include "store/store.h"

namespace brelvo::app {

namespace net = boost::asio;

void close_requests() { proxy::RequestGauge::process().close(); }

void stop_accepting(proxy::ProxyRuntime& runtime) {
  std::lock_guard lock(runtime.shutdown_mutex);
  if (runtime.shutdown) runtime.shutdown->send(true);
}

net::awaitable<void> stop_listener_for_exit(AppState& state) {
  auto held = co_await state.lifecycle->lock();
  // Paused exchanges go on (the exit's handler released them once already;
  // one may have paused since).
  co_await stop_proxy_runtime(state);
}

bool finish_requests(store::Store& store, std::chrono::steady_clock::duration bound) {
  const bool answered =
      proxy::RequestGauge::process().wait_none_until(std::chrono::steady_clock::now() + bound);
  // Requests cut later may still have flows on their way to the writer, or
  // waiting for room in its budget: those get their own bound.
  const bool stored = store.drain_flow_writes(std::chrono::steady_clock::now() + bound);
  return answered && stored;
}

}  // namespace brelvo::app
