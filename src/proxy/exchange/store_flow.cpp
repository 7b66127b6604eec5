#include "proxy/exchange/store_flow.h"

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

}  // namespace brelvo::proxy
