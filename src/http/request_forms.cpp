#include "http/request_forms.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/utf8.h"
#include "http/head_edit.h"
#include "http/message.h"
#include "platform/unicode.h"

namespace brelvo::http {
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

std::string closing_request(std::string_view method, std::string_view target,
                            std::string_view authority, const model::HeaderList& headers,
                            std::string_view body) {
  std::string out;
  out.reserve(method.size() + target.size() + authority.size() + 128 + body.size());
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\nHost: ";
  out += authority;
  out += "\r\n";
  for (const auto& [name, value] : forwardable_headers(headers))
    append_header_line(out, name, value);
  if (!body.empty()) append_header_line(out, "Content-Length", std::to_string(body.size()));
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::string rewrite_request(const RequestMeta& meta, std::string_view method, std::string_view path,
                            std::string_view authority) {
  const bool chunked = meta.wire.framing.kind == Framing::Kind::Chunked;
  std::string out;
  out.reserve(meta.wire.length + authority.size() + 64 + meta.body.size());
  out += method;
  out += ' ';
  out += path;
  out += " HTTP/1.1\r\nHost: ";
  out += authority;
  out += "\r\n";
  const bool by_length = meta.wire.framing.kind == Framing::Kind::Length;
  bool length_written = false;
  for (const Field& field : meta.wire.fields) {
    if (is_hop_by_hop(field.name) || platform::ascii_iequals(field.name, "host")) continue;
    // The parser took a length only when all its values agree ("5, 5", or
    // several lines): it goes on once.
    if (by_length && platform::ascii_iequals(field.name, "content-length")) {
      if (!length_written)
        append_header_line(out, field.name, std::to_string(meta.wire.framing.length));
      length_written = true;
      continue;
    }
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
  MessageParser parser(MessageParser::Role::Request);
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

std::string request_body_data(std::string_view raw, const Head& head, std::string dechunked) {
  if (head.framing.kind == Framing::Kind::Chunked) return dechunked;
  return std::string(raw.substr(std::min(head.length, raw.size())));
}

std::string no_cache_request(std::string_view raw) {
  const std::string_view head = head_section(raw);
  const std::string_view body = raw.substr(head.size());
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
  for (std::string_view line : field_lines(terminated)) {
    if (line.find(':') == std::string_view::npos) continue;
    const std::string_view name = platform::trim_unicode_whitespace(field_name(line));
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

}  // namespace brelvo::http
