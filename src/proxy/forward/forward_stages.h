#pragma once
// The state that the request stage of forwarding hands to the response
// stage, and the pieces both stages share. Internal to forward_*.cpp.
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "model/flow.h"
#include "model/records.h"
#include "proxy/connection/millis.h"
#include "proxy/forward/forward.h"
#include "proxy/forward/network.h"
#include "proxy/upstream/upstream_connect.h"
#include "rules/breakpoint_lookup.h"
#include "rules/breakpoint_records.h"
#include "rules/configs.h"

namespace brelvo::proxy {

// One forwarded exchange after its request was sent upstream.
struct Exchange {
  model::Flow flow;
  std::string raw;  // the client's request as read
  http::RequestMeta meta;
  ForwardTarget target;
  ExchangeContext context;
  MonoClock::time_point start;  // entry to forward
  MonoClock::time_point sent;   // the request written and flushed upstream
  std::optional<std::pair<model::Rule, rules::RewriteConfig>> rewrite;
  std::optional<breakpoint::BreakpointMessage> edited_request;  // set when the user edited it
  UpstreamConnection upstream;
  std::optional<TokenBucket> download;
};

// The breakpoint rule that covers the client's request at `stage`.
std::optional<std::pair<model::Rule, rules::BreakpointConfig>> breakpoint_for(
    const ExchangeContext& context, const http::RequestMeta& meta, breakpoint::Stage stage);

// The response stage: reads the answer, relays it, completes and stores the
// flow. Defined for tcp::socket and TlsClient.
template <class Client>
boost::asio::awaitable<RequestOutcome> respond(Client& client, Exchange& exchange);

}  // namespace brelvo::proxy
