#pragma once
// Checks of the parts of a request target that decide where a proxy
// connects: host names, IP literals and ports as received, and the
// upstream request target of an absolute-form request taken from its bytes.
// Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo::http {

// True for a DNS-style host name (labels of ASCII letters, digits, "-" and
// "_" separated by single dots, an optional final dot, at most 253
// characters), a dotted IPv4 address, or an IPv6 literal in brackets.
bool is_host(std::string_view host);

// A port as received: one to five ASCII digits, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// "host[:port]" (the form of a Host field and of a CONNECT target) split at
// the colon after the host (an IPv6 literal keeps its brackets). The port is
// `fallback` when there is no colon, or, when `empty_port_ok`, nothing after
// it. None when the host is not is_host() or the port does not read.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
std::optional<HostPort> split_authority(std::string_view text, std::uint16_t fallback,
                                        bool empty_port_ok);

// The target with each printable character that a URI may not hold but
// clients send anyway (" < > \ ^ ` { | }) percent-encoded, so that the
// target sent on, the URL recorded and a replay of it name one resource
// with the same bytes (a URL reader would otherwise take "\" for "/").
// Every other byte stays.
std::string encode_loose_target(std::string_view target);

// The origin-form target of an absolute-form one, from its bytes: what
// follows "scheme://authority", up to a "#", with "/" put in front when it
// does not start with one. None when the target is not of that shape.
std::optional<std::string> origin_form_of(std::string_view absolute_target);

}  // namespace brelvo::http
