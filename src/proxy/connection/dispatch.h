#pragma once
// Carrying out the rule decision of one request: forward it (to its own
// target or a mapped one), answer it locally (block, map local, mock, reply
// from a recorded flow), or cut the client connection.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/request_meta.h"
#include "model/flow.h"
#include "model/records.h"
#include "proxy/connection/client_stream.h"
#include "proxy/connection/exchange_context.h"
#include "proxy/connection/millis.h"
#include "proxy/connection/outcome.h"
#include "rules/decision.h"
#include "rules/map_local.h"

namespace brelvo::proxy {

// Body of the block answer (403, text/plain).
inline constexpr std::string_view kBlockedBody = "Blocked by Brelvo";
// Flow error of a connection that a mock rule cut.
inline constexpr std::string_view kMockDisconnectError =
    "Disconnected by Brelvo mock rule (connection reset)";

// Appends the decision's hit to the flow, then carries out the action.
// `start` is the moment the request's handling began; local answers measure
// their durationMs from it. Every path stores the flow exactly once, except
// a local answer that cannot be written (its error text is returned).
// Defined for tcp::socket and TlsClient.
template <class Client>
boost::asio::awaitable<RequestOutcome> dispatch(Client& client, model::Flow flow, std::string raw,
                                                http::RequestMeta meta, rules::Decision decision,
                                                ExchangeContext context, bool https,
                                                MonoClock::time_point start);

// The file a map-local rule answers with: the capture pattern is that of the
// first rule whose id is the hit's (empty without hit or rule), the key the
// host followed by the path. Blocks on the file system.
rules::MapLocalResult<rules::MapLocalFile> read_map_local_for(
    const std::optional<model::RuleHit>& hit, const std::vector<model::Rule>& rules,
    std::string_view target, std::string_view host, std::string_view path);

}  // namespace brelvo::proxy
