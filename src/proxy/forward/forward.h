#pragma once
// Forwarding one request upstream and its answer back, recorded as one flow.
// The request stage puts the request into origin form and applies the rule
// effects on the request (rewrite, request breakpoint, no-caching, delays,
// network rule), then connects and sends; the response stage reads the
// answer whole (when a response rewrite or breakpoint must see it) or relays
// it as it arrives while capturing at most 16 MiB, and stores the flow.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request_meta.h"
#include "model/flow.h"
#include "proxy/connection/client_stream.h"
#include "proxy/connection/exchange_context.h"
#include "proxy/connection/outcome.h"

namespace brelvo::proxy {

// Where a forwarded request goes: the request's own target, or a map-remote
// rule's. `tls` is set exactly for requests read inside an intercepted tunnel.
struct ForwardTarget {
  std::string host;
  std::string path;  // the upstream request target, with "?query"
  std::uint16_t port = 0;
  bool tls = false;
};

// Texts of this stage.
inline constexpr std::string_view kRequestAbortError = "Aborted at request breakpoint";
inline constexpr std::string_view kRequestAbortBody = "Aborted by Brelvo Breakpoint";
inline constexpr std::string_view kResponseAbortError = "Aborted at response breakpoint";

// Forwards the request. `flow` is the request's flow with the decision's hit
// already appended; `raw` the request exactly as read. Ends with go on,
// close (a network rule cut the connection, or the answer was delimited by
// the server closing its connection, so the client cannot tell where a next
// answer would start), or an error text. Defined for tcp::socket and
// TlsClient.
template <class Client>
boost::asio::awaitable<RequestOutcome> forward(Client& client, model::Flow flow, std::string raw,
                                               http::RequestMeta meta, ForwardTarget target,
                                               ExchangeContext context);

}  // namespace brelvo::proxy
