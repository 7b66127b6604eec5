#pragma once
// Forwarding one request upstream and its answer back, recorded as one flow.
// The request stage puts the request into origin form and applies the rule
// effects on the request (rewrite, request breakpoint, no-caching, rewrite
// delay, network rule), refuses a target that is this proxy itself, then
// connects and sends; a WebSocket upgrade is then handed to the WebSocket
// relay. The response stage reads the answer whole (when a response rewrite
// or breakpoint must see it) or relays it as it arrives while capturing at
// most 16 MiB of it for the flow, and stores the flow.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request_meta.h"
#include "model/flow.h"
#include "proxy/exchange/client_stream.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/outcome.h"
#include "proxy/forward/forward_target.h"

namespace brelvo::proxy {

// Texts of this stage.
inline constexpr std::string_view kRequestAbortError = "Aborted at request breakpoint";
inline constexpr std::string_view kRequestAbortBody = "Aborted by Brelvo Breakpoint";
inline constexpr std::string_view kResponseAbortError = "Aborted at response breakpoint";

// Forwards the exchange's request to `target`. The exchange's flow has the
// decision's hit already appended; durationMs counts from the exchange's
// start. Ends with go on, close (a network rule reset or closed the client
// connection, a WebSocket upgrade was accepted, or the answer was delimited
// by the server closing its connection, so the client cannot tell where a
// next answer would start), or an error text (the target is this proxy, the
// upstream could not be reached, written or read, the client could not be
// written, or the flow could not be stored). Defined for tcp::socket and
// TlsClient.
template <class Client>
boost::asio::awaitable<RequestOutcome> forward(Client& client, Exchange& exchange,
                                               ForwardTarget target);

}  // namespace brelvo::proxy
