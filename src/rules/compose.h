#pragma once
// The request composer: checks a request the user wrote by hand and turns it
// into the exact bytes of one HTTP/1.1 request plus where to send it. Pure:
// no I/O, no shared state.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "model/records.h"

namespace brelvo::rules::compose {

struct ComposedRequest {
  std::string bytes;  // the whole request: head and body
  std::string host;   // as the URL parser serializes it ("[::1]" for IPv6)
  std::uint16_t port = 0;
  bool tls = false;    // https
  std::string target;  // path and "?query" as written in the request line
  bool operator==(const ComposedRequest&) const = default;
};

// Builds the request. Checks, in order, with the first failure returned:
//   "invalid URL: {parser's description}"
//   "unsupported URL scheme \"{scheme}\""   (only http and https)
//   "URL has no host"
//   "HTTP method is required"                (method blank after trimming)
//   "HTTP method must not contain CR, LF or NUL"
//   "header name must not contain CR, LF or NUL"
//   "header value of \"{name}\" must not contain CR, LF or NUL"
// The bytes: "{METHOD} {target} HTTP/1.1\r\nHost: {authority}\r\n", each
// user header whose name is not hop-by-hop, Host or Content-Length, then
// "Content-Length: {n}\r\n" for a non-empty body, "Connection: close\r\n\r\n"
// and the body. The method is trimmed and upper-cased; the fragment is never
// sent.
Result<ComposedRequest> build_request(const model::ComposeRequest& request);

}  // namespace brelvo::rules::compose
