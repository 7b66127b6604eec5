#include "proxy/exchange_context.h"

#include "proxy/blocking.h"
#include "store/store.h"

namespace brelvo::proxy {
namespace {

// Bodies above this size are stored from the blocking pool.
constexpr std::size_t kInlineStoreBytes = 256 * 1024;

std::size_t body_bytes(const model::Flow& flow) {
  return flow.request_body.size() + flow.request_body_base64.size() + flow.response_body.size() +
         flow.response_body_base64.size();
}

}  // namespace

boost::asio::awaitable<Result<>> store_flow(std::shared_ptr<store::Store> store,
                                            const model::Flow& flow) {
  if (body_bytes(flow) <= kInlineStoreBytes) co_return store->add_flow(flow);
  auto add = [&store, &flow] { return store->add_flow(flow); };
  co_return co_await run_blocking(std::move(add));
}

}  // namespace brelvo::proxy
