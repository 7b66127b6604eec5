#include "http/target.h"

#include <arpa/inet.h>

#include <charconv>

namespace brelvo::http {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_host_name(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!is_label_char(c) || ++label > 63) {
      return false;
    }
  }
  return label > 0;
}

}  // namespace

bool is_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    // Only what an IPv6 address is written with (a NUL would end the text
    // the address parser sees early).
    if (inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    in6_addr address{};
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1;
  }
  return is_host_name(host);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<HostPort> split_authority(std::string_view text, std::uint16_t fallback,
                                        bool empty_port_ok) {
  std::size_t colon = std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    colon = text.find(':');
  }
  HostPort out;
  out.host = std::string(text.substr(0, colon));
  if (!is_host(out.host)) return std::nullopt;
  if (colon == std::string_view::npos) {
    out.port = fallback;
    return out;
  }
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() && empty_port_ok) {
    out.port = fallback;
    return out;
  }
  auto number = parse_port(port);
  if (!number) return std::nullopt;
  out.port = *number;
  return out;
}

std::string encode_loose_target(std::string_view target) {
  constexpr std::string_view kLoose = "\"<>\\^`{|}";
  if (target.find_first_of(kLoose) == std::string_view::npos) return std::string(target);
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size() + 16);
  for (char c : target) {
    if (kLoose.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::optional<std::string> origin_form_of(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (char c : target.substr(0, scheme_end)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = target.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  // Anything unusual in the authority (a backslash, say) is left to the URL
  // parser's reading.
  for (char c : rest.substr(0, path_start)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~%!$&'()*+,;=:@[]").find(c) != std::string_view::npos;
    if (!ok) return std::nullopt;
  }
  if (path_start == std::string_view::npos) return std::string("/");
  rest = rest.substr(path_start);
  rest = rest.substr(0, rest.find('#'));
  std::string out;
  if (rest.empty() || rest.front() != '/') out = "/";
  out += rest;
  return out;
}

}  // namespace brelvo::http
