#pragma once
// Client requests as the proxy reads them, and the authority and URL texts
// built from them.
// Pure functions; any thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/message_parser.h"
#include "http/messages.h"
#include "model/flow.h"

namespace brelvo::http {

// One parsed client request.
struct RequestMeta {
  std::string method;  // the request line's first token, as sent; may be empty
  // "http" or "https", or the lower-case scheme of an absolute-form target
  // ("https" and "wss" mean the upstream connection uses TLS).
  std::string scheme;
  std::string host;  // without the port; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;
  // What goes on the upstream request line: the origin-form target as sent,
  // an absolute URL's path and "?query", or a CONNECT's authority as sent.
  std::string path;
  model::HeaderList headers;  // the head's header list, start line excluded
  // The request as received, from which the upstream request is built: the
  // parsed head (fields and target as bytes) and the body's data
  // (de-chunked); and the upstream request target as received (empty:
  // `path`).
  Request request{};
  std::string wire_target{};
  bool operator==(const RequestMeta&) const = default;
};

// The first request of a client connection, from the message parser's
// `head` and the body's data, both kept as `request`; `headers` is
// header_list(head). Fails only with "invalid request" (a head without a
// method, which the parser never makes) and "missing host" (an
// origin-form target without a Host field); anything else goes, with empty
// texts for missing parts and default ports for bad ones:
//  - CONNECT (exactly, case-sensitive): the target is "host:port" (port 443
//    when absent or not a number; "[v6]" alone keeps its brackets as host),
//    scheme "https", path the target unchanged;
//  - a target that parses as an absolute URL: its scheme, host (empty when
//    none), explicit or default port (else 80), path and "?query"; the Host
//    field is not consulted and the fragment and user information dropped;
//  - otherwise the first Host field gives host and port (80 when absent or
//    not a number), scheme "http", the target as sent as path.
Result<RequestMeta> request_meta(Head head, std::string body);

// A request inside an intercepted tunnel to `host`:`port`, from the parser's
// `head` and the body's data: the scheme, host and port are the given ones
// whatever the Host field or the target say (an absolute-form target to
// another authority included); method is the head's; path the head's
// target, or for an absolute-form target its origin form (path and
// "?query", without user information or fragment; http::origin_form_of).
RequestMeta tunnel_request_meta(Head head, std::string body, std::string_view scheme,
                                std::string_view host, std::uint16_t port);

// What can be read of a request the parser refused (so that no head
// exists), for the flow that records the refusal: its first line split at
// ASCII white space into method (as lossy UTF-8) and target (each byte above
// 0x7F percent-encoded, then http::encode_loose_target applied), the header
// lines after it decoded as lossy UTF-8. Inside a tunnel (`tunnel` its
// CONNECT) the tunnel's host and port with scheme "https" and the path as
// tunnel_request_meta() makes it; else host, port and scheme as
// request_meta() reads them, or, when that finds no host, empty ones with
// scheme "http" (and path "/" when there is no target). `request` stays
// empty. None for empty bytes.
std::optional<RequestMeta> refused_request_meta(std::string_view raw, const RequestMeta* tunnel);

// True for the schemes whose upstream connection is TLS: "https" and "wss".
bool is_tls_scheme(std::string_view scheme);

// `host` alone when `port` is the scheme's default (443 for the TLS schemes,
// 80 for every other), else "host:port".
std::string authority(std::string_view host, std::uint16_t port, std::string_view scheme);

// "{scheme}://{authority}{path}" of the request.
std::string request_url(const RequestMeta& meta);

// The value of the first "user-agent" header, or the empty text.
std::string user_agent(const RequestMeta& meta);

}  // namespace brelvo::http
