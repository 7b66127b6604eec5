#include "http/request_meta.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/number_text.h"
#include "base/utf8.h"
#include "http/message.h"
#include "http/target.h"
#include "platform/unicode.h"
#include "platform/url/url.h"

namespace brelvo::http {
namespace {

// Splits "host:port" at its last colon; the port falls back to `fallback`
// when it does not read. A bracketed IPv6 literal whose last colon lies
// inside the brackets has no port: the whole text is the host. Lenient,
// unlike split_authority(): the host is not checked.
HostPort split_host_port(std::string_view text, std::uint16_t fallback) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), fallback};
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close != std::string_view::npos && colon < close) return {std::string(text), fallback};
  }
  return {std::string(text.substr(0, colon)),
          base::parse_decimal_u16(text.substr(colon + 1)).value_or(fallback)};
}

// Scheme, host, port and path of a request outside a tunnel, from its
// method, its target (encoded as the parser encodes it) and the value of its
// first Host field (null when none).
Result<> place(RequestMeta& meta, std::string_view target, const std::string* host) {
  if (meta.method == "CONNECT") {
    HostPort hp = split_host_port(target, 443);
    meta.scheme = "https";
    meta.host = std::move(hp.host);
    meta.port = hp.port;
    meta.path = std::string(target);
    return Result<>();
  }
  if (auto url = platform::url::parse(target); url.ok()) {
    meta.scheme = url->scheme;
    meta.host = url->host.value_or(std::string());
    meta.port = url->port_or_known_default().value_or(80);
    meta.path = url->path;
    if (url->query) {
      meta.path += '?';
      meta.path += *url->query;
    }
    return Result<>();
  }
  if (!host) return Error{"missing host"};
  HostPort hp = split_host_port(*host, 80);
  meta.scheme = "http";
  meta.host = std::move(hp.host);
  meta.port = hp.port;
  meta.path = std::string(target);
  return Result<>();
}

// The path of a request inside a tunnel: the tunnel names the server, so an
// absolute-form target gives only its path and query (its user information
// and fragment never go on); any other target stays as sent.
std::string tunnel_path(std::string_view target) {
  if (target.empty() || target.front() == '/' || target == "*") return std::string(target);
  if (auto origin = origin_form_of(target)) return std::move(*origin);
  return std::string(target);
}

// The runs of `line` between ASCII white space.
std::vector<std::string_view> split_ascii_blanks(std::string_view line) {
  constexpr std::string_view kLineBlanks = " \t\v\f\r";
  std::vector<std::string_view> out;
  std::size_t at = line.find_first_not_of(kLineBlanks);
  while (at != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(kLineBlanks, at), line.size());
    out.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(kLineBlanks, end);
  }
  return out;
}

// `bytes` with each byte above 0x7F percent-encoded.
std::string percent_encode_non_ascii(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x7F) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

const std::string* first_host(const model::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (platform::ascii_iequals(name, "host")) return &value;
  }
  return nullptr;
}

}  // namespace

Result<RequestMeta> request_meta(Head head, std::string body) {
  if (head.method.empty()) return Error{"invalid request"};
  RequestMeta meta;
  meta.method = head.method;
  meta.headers = header_list(head);
  if (auto placed = place(meta, head.target, head.find("host")); !placed)
    return std::move(placed).take_error();
  meta.request = Request{std::move(head), std::move(body)};
  return meta;
}

RequestMeta tunnel_request_meta(Head head, std::string body, std::string_view scheme,
                                std::string_view host, std::uint16_t port) {
  RequestMeta meta;
  meta.method = head.method;
  meta.path = tunnel_path(head.target);
  meta.headers = header_list(head);
  meta.scheme = std::string(scheme);
  meta.host = std::string(host);
  meta.port = port;
  meta.request = Request{std::move(head), std::move(body)};
  return meta;
}

std::optional<RequestMeta> refused_request_meta(std::string_view raw, const RequestMeta* tunnel) {
  // Only the head can hold the request line and the header lines.
  const std::string_view head = head_section(raw);
  const std::vector<std::string_view> raw_lines = split_lines(head);
  if (raw_lines.empty()) return std::nullopt;
  const std::string text = base::to_utf8_lossy(head);
  const std::vector<std::string_view> lines = split_lines(text);
  // The request line is taken apart as bytes: its target keeps every byte,
  // those above 0x7F percent-encoded.
  const std::vector<std::string_view> tokens = split_ascii_blanks(raw_lines.front());
  RequestMeta meta;
  meta.method = tokens.size() > 0 ? base::to_utf8_lossy(tokens[0]) : std::string();
  const std::string target = encode_loose_target(
      percent_encode_non_ascii(tokens.size() > 1 ? tokens[1] : std::string_view()));
  meta.headers = parse_header_lines(std::span<const std::string_view>(lines).subspan(1));
  if (!tunnel && place(meta, target, first_host(meta.headers))) return meta;
  // Inside a tunnel, or without a target to go by: the request line alone.
  meta.scheme = tunnel ? "https" : "http";
  meta.host = tunnel ? tunnel->host : std::string();
  meta.port = tunnel ? tunnel->port : 0;
  meta.path = tokens.size() > 1 ? (tunnel ? tunnel_path(target) : target) : std::string("/");
  return meta;
}

bool is_tls_scheme(std::string_view scheme) { return scheme == "https" || scheme == "wss"; }

std::string authority(std::string_view host, std::uint16_t port, std::string_view scheme) {
  std::uint16_t default_port = is_tls_scheme(scheme) ? 443 : 80;
  std::string out(host);
  if (port != default_port) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

std::string request_url(const RequestMeta& meta) {
  std::string out = meta.scheme;
  out += "://";
  out += authority(meta.host, meta.port, meta.scheme);
  out += meta.path;
  return out;
}

std::string user_agent(const RequestMeta& meta) {
  for (const auto& [name, value] : meta.headers) {
    if (platform::ascii_iequals(name, "user-agent")) return value;
  }
  return {};
}

}  // namespace brelvo::http
