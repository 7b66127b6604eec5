#pragma once
// Sending a request the user wrote by hand (the compose_request command):
// one new upstream connection, no rule of any kind, the exchange recorded as
// a new flow of origin "compose".
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "model/flow.h"
#include "model/records.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// Builds the request with rules::compose::build_request (its error text is
// the answer; nothing is sent or stored then), connects with
// connect_stream_measured, writes the request and reads the whole response
// with read_response_timed. The flow: a new id, the method trimmed and
// upper-cased, the composed scheme, host, port and target, the user's
// headers exactly as given, the body, origin "compose"; on success status,
// durationMs, timing, responseSize (the raw response as received), the
// response headers and body (none for HEAD, 204 and 304; chunked framing
// removed; base64 when not UTF-8). A connect, write ("write zero" for a
// write that accepts no bytes) or read failure is the flow's error, with
// durationMs set and no status or timing; the flow is stored and returned
// all the same. Errors: build_request's text, or the store's when the flow
// cannot be stored. The connection is closed before returning. `store` must
// not be null.
boost::asio::awaitable<Result<model::Flow>> compose_send(std::shared_ptr<store::Store> store,
                                                         model::ComposeRequest request);

}  // namespace brelvo::proxy
