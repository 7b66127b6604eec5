#pragma once
// Loop detection: whether a request's target is this proxy itself, which
// would make the proxy connect to its own listener and forward the request
// to itself again and again. Only what can be told without a DNS lookup is
// recognised: local names, loopback and wildcard literals, and the literal
// addresses of this host's network interfaces.
#include <cstdint>
#include <string_view>

namespace brelvo::proxy {

// True when `port` equals `listen_port` (and is not 0) and `host` names this
// host: "localhost" or a name ending in ".localhost"; an address in
// 127.0.0.0/8, 0.0.0.0, ::1 or ::, or the IPv4-mapped IPv6 form
// (::ffff:a.b.c.d) of one of those IPv4 addresses; or an address of one of
// this host's network interfaces (or the IPv4-mapped form of an IPv4 one).
// `host` is a name, an IPv4 literal (also in the shorter or numeric forms
// that the system's resolver reads without a lookup, such as "127.1"), or
// an IPv6 literal with or without brackets; ASCII letters match in any case
// and one trailing dot is allowed. Anything else, such as a name that would
// need DNS, gives false.
//
// The interface addresses are read with getifaddrs and cached for a few
// seconds. Thread-safe; never blocks on the network.
bool targets_this_proxy(std::string_view host, std::uint16_t port, std::uint16_t listen_port);

}  // namespace brelvo::proxy
