#pragma once
// Carrying out the rule decision of one request: forward it (to its own
// target or a mapped one), answer it locally (block, map local, mock, reply
// from a recorded flow), or cut the client connection.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/request_meta.h"
#include "model/flow.h"
#include "model/records.h"
#include "proxy/exchange/client_stream.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/outcome.h"
#include "rules/decision.h"
#include "rules/map_local.h"

namespace brelvo::proxy {

// Appends the decision's hit to the exchange's flow, then carries out the
// action. Local answers measure their durationMs from the exchange's start.
// Every path stores the flow exactly once, except a local answer that cannot
// be written (its error text is returned). Defined for tcp::socket and
// TlsClient.
template <class Client>
boost::asio::awaitable<RequestOutcome> dispatch(Client& client, Exchange& exchange);

}  // namespace brelvo::proxy
