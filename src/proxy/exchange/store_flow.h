#pragma once
// The one way network code stores a flow. A connection's coroutine hands the
// flow to the store's writer (group commit, store/group_commit.h) and waits
// for it without holding its thread: a blocking Store::add_flow there would
// keep one of the runtime's few threads for a whole commit (a disk sync),
// during which no other connection on that thread moves.
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "model/flow.h"
#include "proxy/exchange/request_gauge.h"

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

// As store_last_flow, for the flow of a connection's last exchange, when
// nothing of the connection waits for the result: completes once the flow
// is handed to the store's writer, and the connection may end while the
// flow waits for its commit. `under_way`, when not null, keeps counting the
// request (request_gauge.h) until the flow is stored; a failure to store it
// is reported as the end of the connection in an error would be
// ("connection error: ...", background_error.h).
boost::asio::awaitable<void> store_flow_of_ended_connection(store::Store& store, model::Flow& flow,
                                                            RequestGauge::Entry* under_way);

}  // namespace brelvo::proxy
