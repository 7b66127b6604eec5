#pragma once
// The first request of a client connection, which decides the connection's
// road: a plain request is handled once and the connection ends; a CONNECT
// to a passthrough host is relayed byte for byte (proxy/connection/
// passthrough.h); any other CONNECT opens an intercepted tunnel, which the
// caller serves (proxy/connection/tunnel.h).
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "http/request_meta.h"
#include "model/flow.h"
#include "proxy/exchange/exchange_context.h"

namespace brelvo::proxy {

// What the first request of a connection leaves to do: an intercepted
// tunnel to serve, or nothing (`end` is the connection's end then).
struct FirstRequest {
  Result<> end;
  std::optional<model::Flow> tunnel_flow;  // the CONNECT's flow
  http::RequestMeta tunnel;                // the CONNECT's host and port
  std::string early;                       // bytes behind the CONNECT head
};

// Reads and serves the first request of a connection, all of it unless it
// opens an intercepted tunnel. A request that does not read, that the checks
// refuse (400) or a CONNECT to this proxy itself (508) is refused (and
// recorded); a request whose body stalled is recorded; either ends the
// connection with the flow's error text. A plain request is served with
// process_http, as the connection's only one; a CONNECT to a passthrough
// host is served to its end. A coroutine of its own, so that its frame is
// gone while a tunnel lasts.
boost::asio::awaitable<FirstRequest> first_request(boost::asio::ip::tcp::socket& client,
                                                   const ConnectionContext& connection);

}  // namespace brelvo::proxy
