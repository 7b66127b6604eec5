#pragma once
// Host parsing for the URL parser: domains (percent-decoded, then IDNA
// through ICU's UTS #46), IPv4 addresses in all the legacy forms (hex, octal,
// fewer than four parts), IPv6 addresses, and the opaque hosts of URLs whose
// scheme is not special. Thread-safe; the ICU converter is shared read-only.
#include <string>
#include <string_view>

namespace brelvo::platform::url::detail {

enum class HostError {
  kNone,
  kIdna,                // domain to ASCII failed or gave the empty string
  kIpv4,                // ends in a number but is not a valid IPv4 address
  kIpv6,                // "[...]" that is not a valid IPv6 address
  kForbiddenCharacter,  // a forbidden host or domain code point
};

// Parses `input` (the host text between "//" or "@" and the port, path, query
// or fragment) as the Standard's host parser does; `opaque` is set for URLs
// whose scheme is not special. On success `out` holds the serialized host:
// a lower-case ASCII domain, dotted-decimal IPv4, "[...]" IPv6 or the
// percent-encoded opaque host. `input` must not be empty unless `opaque`.
HostError parse_host(std::string_view input, bool opaque, std::string& out);

}  // namespace brelvo::platform::url::detail
