#include "proxy/connection/exchange_context.h"

#include "store/store.h"
#include "store/store_await.h"

namespace brelvo::proxy {

boost::asio::awaitable<Result<>> store_flow(std::shared_ptr<store::Store> store,
                                            const model::Flow& flow) {
  co_return co_await store::add_flow_awaitable(*store, flow);
}

}  // namespace brelvo::proxy
