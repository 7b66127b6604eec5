#pragma once
// The intercepted road of a connection: a CONNECT to a host whose traffic the
// proxy decrypts. The CONNECT is answered, TLS is accepted with a leaf
// certificate issued for the CONNECT host, and the requests inside the
// tunnel are handled one after another, each as a flow of its own.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "http/request_meta.h"
#include "model/flow.h"
#include "proxy/exchange/exchange_context.h"

namespace brelvo::proxy {

// An intercepted tunnel (`meta` its CONNECT, `flow` the CONNECT's flow,
// stored only when the client's handshake fails or stalls for 30 s;
// `early` the bytes behind the CONNECT head, the start of the handshake;
// `connection` says https): accepted, then its requests are read and served
// one after another (process_http, proxy/connection/connection.h) until it
// ends. An idle tunnel that times out, and a client that drops it without
// close_notify, end it quietly; a request refused or failed is reported
// (proxy/exchange/background_error.h) and ends it. Fails when the tunnel
// cannot be set up (the CONNECT answer's write, the leaf, the TLS context),
// with a read error, or with the flow error of a request whose body stalled.
boost::asio::awaitable<Result<>> intercept(boost::asio::ip::tcp::socket client, model::Flow flow,
                                           http::RequestMeta meta, std::string early,
                                           const ConnectionContext& connection);

}  // namespace brelvo::proxy
