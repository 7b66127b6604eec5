#pragma once
// Where a forwarded request goes, and the rule decision that says so.
#include <cstdint>
#include <optional>
#include <string>

#include "http/request_meta.h"
#include "rules/decision.h"

namespace brelvo::proxy {

// Where a forwarded request goes: the request's own target, or a map-remote
// rule's, or the URL a request breakpoint's edit gave it. `tls` is set for
// requests read inside an intercepted tunnel, for absolute-form https:// and
// wss:// requests, and for an edited https URL.
struct ForwardTarget {
  std::string host;
  std::string path;  // the upstream request target, with "?query"
  std::uint16_t port = 0;
  bool tls = false;
};

// The target `decision` forwards `request` to, TLS when `tls`: for a pass,
// the request's host and port and its target as the client sent it
// (`wire_target`, else `path`); for a map remote, the rule's host, port and
// path (taken from the decision), the scheme staying the request's whatever
// the rule's URL said. None for every action that answers locally.
std::optional<ForwardTarget> forward_target(rules::Decision& decision,
                                            const http::RequestMeta& request, bool tls);

}  // namespace brelvo::proxy
