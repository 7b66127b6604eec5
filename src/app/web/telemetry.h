#pragma once
// Usage analytics: one anonymous event, checked and cut down to an
// allow-list of properties, posted to the analytics service.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::app {
struct WebSettings;
}

namespace brelvo::app::telemetry {

// The capture payload {"api_key","distinct_id","event","properties"}.
// Fails, in this order, with "Invalid telemetry project key", "Invalid
// anonymous telemetry id" or "Unsupported telemetry event".
Result<nlohmann::json> event_payload(std::string_view api_key, std::string_view distinct_id,
                                     std::string_view event, nlohmann::json properties);

// Checks with event_payload, then, when an analytics URL is set, posts the
// payload to <url>/i/v0/e/ (no proxy, no redirects, 15 s). With no URL set
// nothing is sent and the call succeeds. A status outside 200-299 fails
// with "Telemetry ingestion returned {code} {reason}"; a failure to send
// with the HTTP client's text. Runs the request on the blocking pool.
boost::asio::awaitable<Result<>> send_event(const WebSettings& web, std::string api_key,
                                            std::string distinct_id, std::string event,
                                            nlohmann::json properties);

}  // namespace brelvo::app::telemetry
