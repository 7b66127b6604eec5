#pragma once
// What a client request must be beyond its syntax before the proxy acts on
// it, and the refusal of one that is not. Pure apart from the refusal's I/O.
#include <optional>
#include <string>
#include <string_view>

#include "http/message_parser.h"
#include "http/request_meta.h"

namespace brelvo::proxy {

// The refusal text for a request read on a plain connection (`tunnel`
// false) or inside an intercepted tunnel, or none when it may go on:
//  - a CONNECT target must be "host[:port]" with a host name or IP literal
//    and a port of 1 to 65535 ("invalid CONNECT target");
//  - an origin-form target ("/..." or "*") needs exactly one Host field
//    ("missing host", "more than one Host field") of the same form, an
//    empty port meaning 80 ("invalid Host");
//  - any other target must be an absolute URL "scheme://authority..." of
//    http, https, ws or wss ("unsupported scheme"), with a host and a port of
//    1 to 65535 ("invalid request target").
// Inside a tunnel the tunnel decides where a request goes; nothing more is
// checked there.
std::optional<std::string> check_request(const http::Head& head, const http::RequestMeta& meta,
                                         bool tunnel);

// The target of the upstream request line as the client sent it (bytes):
// an origin-form target unchanged, the path and query of an absolute-form
// one, in a tunnel too (see http::origin_form_of; the parsed path when its
// shape is odd, or inside a tunnel the target as sent).
std::string wire_target_of(const http::Head& head, const http::RequestMeta& meta, bool tunnel);

}  // namespace brelvo::proxy
