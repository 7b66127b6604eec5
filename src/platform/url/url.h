#pragma once
// A URL parser after the WHATWG URL Standard (special and non-special
// schemes, default ports, IPv4/IPv6 hosts, percent-encoding sets, dot
// segments, IDNA through ICU). Only what Brelvo needs: parsing an absolute
// URL (optionally against a base), its components and its serialization,
// and application/x-www-form-urlencoded parsing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brelvo::platform::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::optional<std::string>
      host;  // serialized: ASCII domain, dotted IPv4, "[v6]"; "" for empty hosts
  std::optional<std::uint16_t> port;  // absent when missing or equal to the scheme's default
  std::string path;                   // serialized path ("/a/b"), or the opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The whole URL serialized by the Standard ("href").
  std::string href() const;
  // The port, or the special scheme's default (http/ws 80, https/wss 443, ftp 21).
  std::optional<std::uint16_t> port_or_known_default() const;
  bool is_special() const;
  bool operator==(const Url&) const = default;
};

// The default port of a special scheme, or nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` (leading/trailing C0 controls and spaces stripped, tabs and
// newlines removed as the Standard says), resolved against `base` when given
// (the base must itself come from parse). `input` is UTF-8; a byte that is
// not part of well-formed UTF-8 is percent-encoded as it is (a raw request
// target keeps its bytes) outside the host, and makes a special URL's host
// fail as IDNA does with U+FFFD. Thread-safe. On failure the error text is
// one of:
// "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "URLs more than 4 GB are not supported".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing of `input` ("a=1&b=2"): split at
// "&", empty pieces dropped, split at the first "=", "+" to space, percent
// escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace brelvo::platform::url
