#include "proxy/exchange/store_flow.h"

#include <memory>
#include <utility>

#include "proxy/exchange/background_error.h"
#include "store/store.h"
#include "store/store_await.h"

namespace brelvo::proxy {

// Not a coroutine itself: the caller awaits the store's awaitable directly,
// without a frame of its own in between.
boost::asio::awaitable<Result<>> store_flow(store::Store& store, const model::Flow& flow) {
  return store::add_flow_awaitable(store, flow);
}

boost::asio::awaitable<Result<>> store_last_flow(store::Store& store, model::Flow& flow) {
  return store::add_flow_releasing_bodies(store, flow);
}

boost::asio::awaitable<void> store_flow_of_ended_connection(store::Store& store, model::Flow& flow,
                                                            RequestGauge::Entry* under_way) {
  // The writer keeps its completions in std::function, which copies.
  auto counted = std::make_shared<RequestGauge::Entry>();
  if (under_way) *counted = std::move(*under_way);
  return store::hand_in_last_flow(store, flow, [counted = std::move(counted)](Result<> stored) {
    if (!stored) report_background_error(BackgroundWork::Connection, stored.error());
    counted->leave();
  });
}

}  // namespace brelvo::proxy
