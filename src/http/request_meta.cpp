#include "http/request_meta.h"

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

// The lossily decoded text of a request and its lines; the first line is the
// request line.
struct RequestText {
  std::string text;
  std::vector<std::string_view> lines;
};

RequestText request_text(std::string_view raw) {
  // Only the head can hold the request line and the header lines.
  RequestText out;
  out.text = base::to_utf8_lossy(head_section(raw));
  out.lines = split_lines(out.text);
  return out;
}

model::HeaderList header_lines_after_first(const std::vector<std::string_view>& lines) {
  return parse_header_lines(std::span<const std::string_view>(lines).subspan(1));
}

}  // namespace

Result<RequestMeta> parse_request(std::string_view raw) {
  RequestText request = request_text(raw);
  if (request.lines.empty()) return Error{"invalid request"};
  auto tokens = platform::split_unicode_whitespace(request.lines.front());
  RequestMeta meta;
  meta.method = tokens.size() > 0 ? std::string(tokens[0]) : std::string();
  const std::string encoded =
      encode_loose_target(tokens.size() > 1 ? tokens[1] : std::string_view());
  const std::string_view target = encoded;
  meta.headers = header_lines_after_first(request.lines);

  if (meta.method == "CONNECT") {
    HostPort hp = split_host_port(target, 443);
    meta.scheme = "https";
    meta.host = std::move(hp.host);
    meta.port = hp.port;
    meta.path = std::string(target);
    return meta;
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
    return meta;
  }

  const model::Header* host = nullptr;
  for (const auto& header : meta.headers) {
    if (platform::ascii_iequals(header.first, "host")) {
      host = &header;
      break;
    }
  }
  if (!host) return Error{"missing host"};
  HostPort hp = split_host_port(host->second, 80);
  meta.scheme = "http";
  meta.host = std::move(hp.host);
  meta.port = hp.port;
  meta.path = std::string(target);
  return meta;
}

Result<RequestMeta> parse_request_with_target(std::string_view raw, std::string_view scheme,
                                              std::string_view host, std::uint16_t port) {
  RequestText request = request_text(raw);
  if (request.lines.empty()) return Error{"invalid TLS request"};
  auto tokens = platform::split_unicode_whitespace(request.lines.front());
  RequestMeta meta;
  meta.method = tokens.size() > 0 ? std::string(tokens[0]) : std::string();
  meta.path = tokens.size() > 1 ? encode_loose_target(tokens[1]) : std::string("/");
  meta.headers = header_lines_after_first(request.lines);
  meta.scheme = std::string(scheme);
  meta.host = std::string(host);
  meta.port = port;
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
