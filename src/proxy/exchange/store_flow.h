#pragma once
// The one way network code stores a flow. A connection's coroutine hands the
// flow to the store's writer (group commit, store/group_commit.h) and waits
// for it without holding its thread: a blocking Store::add_flow there would
// keep one of the runtime's few threads for a whole commit (a disk sync),
// during which no other connection on that thread moves.
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// Encodes `flow` at once and completes with Store::add_flow's result once the
// flow is durable (or has failed), on the calling coroutine's executor. The
// caller waits for it, so the flows of one connection are stored in order.
// `store` must outlive the wait.
boost::asio::awaitable<Result<>> store_flow(store::Store& store, const model::Flow& flow);

// As store_flow, for the last use of `flow`: its bodies are released (left
// empty) once it is encoded, so that a large answer is not held twice, in
// the flow and in the store's row, while the row waits for its commit.
boost::asio::awaitable<Result<>> store_last_flow(store::Store& store, model::Flow& flow);

}  // namespace brelvo::proxy
