#pragma once
// Turning a message paused at a breakpoint back into an HTTP/1.1 message:
// the request value with its (possibly edited) upstream target, or the
// response for the client as a value. Pure functions.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "http/messages.h"
#include "rules/breakpoint_records.h"

namespace brelvo::proxy {

// A request rebuilt from a breakpoint message, and where it goes.
struct BreakpointRequest {
  http::Request request;
  std::string host;  // as the URL parser serializes it ("[::1]" for IPv6)
  std::uint16_t port = 0;
  bool tls = false;    // https
  std::string target;  // the URL's path, and "?query" when it has one
  bool operator==(const BreakpointRequest&) const = default;
};

// Rebuilds the request from the message's URL, method (upper-cased),
// headers and body: "{METHOD} {target} HTTP/1.1", "Host: {authority}", the
// forwardable headers, "Content-Length: {n}" only for a non-empty body,
// "Connection: close" and the body. The body is the message's
// body_bytes(): the edited text, or the original bytes when the body was
// not edited. Fails with "invalid URL: {parser's text}",
// "unsupported URL scheme \"{scheme}\"" (only http and https) or
// "URL has no host".
Result<BreakpointRequest> build_breakpoint_request(
    const rules::breakpoint::BreakpointMessage& message);

// Rebuilds the response (http::answer): status (200 when absent) with the
// phrase table's reason, or the message's own reason for codes outside the
// table; the forwardable headers; "Content-Length: {n}" always;
// "Connection: close"; then the body, which is empty for a HEAD request and
// for status 204 or 304.
http::Response build_breakpoint_response(const rules::breakpoint::BreakpointMessage& message);

}  // namespace brelvo::proxy
