#include "proxy/forward/request_forms.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "http/head_edit.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "proxy/forward/http_message.h"

namespace brelvo::proxy {
namespace {

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return platform::ascii_iequals(name, n); });
}

constexpr std::array<std::string_view, 9> kHopByHop = {
    "te",
    "upgrade",
    "trailer",
    "keep-alive",
    "connection",
    "proxy-connection",
    "transfer-encoding",
    "proxy-authenticate",
    "proxy-authorization",
};

constexpr std::array<std::string_view, 5> kCacheValidators = {
    "if-match", "if-none-match", "if-modified-since", "if-unmodified-since", "if-range"};

}  // namespace

bool is_hop_by_hop(std::string_view name) { return is_one_of(name, kHopByHop); }

bool is_forwardable(std::string_view name) {
  return !is_hop_by_hop(name) && !platform::ascii_iequals(name, "content-length") &&
         !platform::ascii_iequals(name, "host");
}

std::string rewrite_request(const RequestMeta& meta, std::string_view method, std::string_view path,
                            std::string_view authority) {
  const bool chunked = meta.wire.framing.kind == http::Framing::Kind::Chunked;
  std::string out;
  out.reserve(meta.wire.length + authority.size() + 64 + meta.body.size());
  out += method;
  out += ' ';
  out += path;
  out += " HTTP/1.1\r\nHost: ";
  out += authority;
  out += "\r\n";
  for (const http::Field& field : meta.wire.fields) {
    if (is_hop_by_hop(field.name) || platform::ascii_iequals(field.name, "host")) continue;
    append_header_line(out, field.name, field.value);
  }
  // Transfer-Encoding is hop-by-hop and dropped: the data goes with a length.
  if (chunked) append_header_line(out, "Content-Length", std::to_string(meta.body.size()));
  out += "Connection: close\r\n\r\n";
  out += meta.body;
  return out;
}

std::string rewrite_request(std::string_view raw, std::string_view method, std::string_view path,
                            std::string_view authority) {
  http::MessageParser parser(http::MessageParser::Role::Request);
  parser.keep_body(true);
  auto fed = parser.feed(raw);
  if (fed.error || !parser.done()) return std::string(raw);
  RequestMeta meta;
  meta.wire = std::move(parser.head());
  // (Empty lines before the request line are no part of it.)
  const std::size_t skipped = fed.used - static_cast<std::size_t>(parser.consumed());
  meta.body = request_body_data(raw.substr(skipped, fed.used - skipped), meta.wire,
                                std::move(parser.body()));
  return rewrite_request(meta, method, path, authority);
}

std::string request_body_data(std::string_view raw, const http::Head& head, std::string dechunked) {
  if (head.framing.kind == http::Framing::Kind::Chunked) return dechunked;
  return std::string(raw.substr(std::min(head.length, raw.size())));
}

std::string no_cache_request(std::string_view raw) {
  const auto head_end = raw.find(kHeadEnd);
  const std::string_view head =
      head_end == std::string_view::npos ? raw : raw.substr(0, head_end + kHeadEnd.size());
  const std::string_view body =
      head_end == std::string_view::npos ? std::string_view() : raw.substr(head_end + 4);
  auto crlf = head.find("\r\n");
  std::string out;
  out.reserve(raw.size() + 64);
  out += crlf == std::string_view::npos ? head : head.substr(0, crlf);
  out += "\r\n";
  bool cache_control = false;
  bool pragma = false;
  // Field lines are copied byte for byte; a line without a colon is no field.
  std::string terminated(head);
  if (!terminated.ends_with("\r\n\r\n")) terminated += "\r\n\r\n";
  for (std::string_view line : http::field_lines(terminated)) {
    if (line.find(':') == std::string_view::npos) continue;
    const std::string_view name = platform::trim_unicode_whitespace(http::field_name(line));
    if (is_one_of(name, kCacheValidators)) continue;
    if (platform::ascii_iequals(name, "cache-control")) {
      out += "Cache-Control: no-cache\r\n";
      cache_control = true;
    } else if (platform::ascii_iequals(name, "pragma")) {
      out += "Pragma: no-cache\r\n";
      pragma = true;
    } else {
      out.append(line).append("\r\n");
    }
  }
  if (!cache_control) out += "Cache-Control: no-cache\r\n";
  if (!pragma) out += "Pragma: no-cache\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string_view status_reason(std::uint16_t status) {
  // clang-format off
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
  // clang-format on
}

std::string reason_phrase(std::string_view response) {
  if (response.empty()) return {};
  auto lf = response.find('\n');
  std::string_view first = response.substr(0, lf);
  if (lf != std::string_view::npos && !first.empty() && first.back() == '\r')
    first.remove_suffix(1);
  std::string line = base::to_utf8_lossy(first);
  auto space = line.find(' ');
  if (space == std::string::npos) return {};
  auto second = line.find(' ', space + 1);
  if (second == std::string::npos) return {};
  return std::string(platform::trim_unicode_whitespace(std::string_view(line).substr(second + 1)));
}

model::Flow base_flow(const RequestMeta& meta, std::string_view raw, std::string connection_id) {
  model::Flow flow;
  flow.id = platform::uuid_v4();
  flow.method = meta.method;
  flow.scheme = meta.scheme;
  flow.host = meta.host;
  flow.port = meta.port;
  flow.path = meta.path;
  flow.request_headers = meta.headers;
  flow.started_at = platform::now_ms();
  flow.request_size = raw.size();
  flow.response_size = 0;
  flow.origin = "live";
  flow.connection_id = std::move(connection_id);
  return flow;
}

void capture_chunk(std::string& buffer, std::uint64_t& budget, bool& truncated,
                   std::string_view chunk) {
  if (budget == 0) {
    truncated = true;
    return;
  }
  std::uint64_t take = std::min<std::uint64_t>(budget, chunk.size());
  buffer.append(chunk.substr(0, static_cast<std::size_t>(take)));
  budget -= take;
  if (chunk.size() > take) truncated = true;
}

std::string closing_response(int status, std::string_view reason, const model::HeaderList& headers,
                             bool (*keep)(std::string_view name), std::string_view body) {
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason;
  out += "\r\n";
  for (const auto& [name, value] : headers)
    if (keep(name)) append_header_line(out, name, value);
  append_header_line(out, "Content-Length", std::to_string(body.size()));
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace brelvo::proxy
