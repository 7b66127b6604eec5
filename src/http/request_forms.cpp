#include "http/request_forms.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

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

Request upstream_request(std::string_view method, std::string_view target,
                         std::vector<Field> fields, std::string body) {
  Request out;
  out.head.method = std::string(method);
  out.head.target = std::string(target);
  out.head.version = 11;
  out.head.fields = std::move(fields);
  out.head.keep_alive = false;
  if (!body.empty()) out.head.framing = Framing{Framing::Kind::Length, body.size()};
  out.body = std::move(body);
  return out;
}

Request closing_request(std::string_view method, std::string_view target,
                        std::string_view authority, const model::HeaderList& headers,
                        std::string body) {
  std::vector<Field> fields;
  fields.reserve(headers.size() + 3);
  fields.push_back(Field{"Host", std::string(authority)});
  for (const auto& [name, value] : forwardable_headers(headers))
    fields.push_back(Field{name, value});
  if (!body.empty()) fields.push_back(Field{"Content-Length", std::to_string(body.size())});
  fields.push_back(Field{"Connection", "close"});
  return upstream_request(method, target, std::move(fields), std::move(body));
}

Request rewrite_request(const RequestMeta& meta, std::string_view method, std::string_view path,
                        std::string_view authority) {
  const Head& head = meta.request.head;
  std::vector<Field> fields;
  fields.reserve(head.fields.size() + 3);
  fields.push_back(Field{"Host", std::string(authority)});
  const bool by_length = head.framing.kind == Framing::Kind::Length;
  bool length_written = false;
  for (const Field& field : head.fields) {
    if (is_hop_by_hop(field.name) || platform::ascii_iequals(field.name, "host")) continue;
    // The parser took a length only when all its values agree ("5, 5", or
    // several lines): it goes on once.
    if (by_length && platform::ascii_iequals(field.name, "content-length")) {
      if (!length_written) fields.push_back(Field{field.name, std::to_string(head.framing.length)});
      length_written = true;
      continue;
    }
    fields.push_back(field);
  }
  // Transfer-Encoding is hop-by-hop and dropped: the data goes with a length.
  if (head.framing.kind == Framing::Kind::Chunked)
    fields.push_back(Field{"Content-Length", std::to_string(meta.request.body.size())});
  fields.push_back(Field{"Connection", "close"});
  return upstream_request(method, path, std::move(fields), meta.request.body);
}

std::string request_body_data(std::string_view raw, const Head& head, std::string dechunked) {
  if (head.framing.kind == Framing::Kind::Chunked) return dechunked;
  return std::string(raw.substr(std::min(head.length, raw.size())));
}

Request no_cache_request(Request request) {
  std::vector<Field>& fields = request.head.fields;
  std::erase_if(fields, [](const Field& field) { return is_one_of(field.name, kCacheValidators); });
  bool cache_control = false;
  bool pragma = false;
  for (Field& field : fields) {
    if (platform::ascii_iequals(field.name, "cache-control")) {
      field = Field{"Cache-Control", "no-cache"};
      cache_control = true;
    } else if (platform::ascii_iequals(field.name, "pragma")) {
      field = Field{"Pragma", "no-cache"};
      pragma = true;
    }
  }
  if (!cache_control) fields.push_back(Field{"Cache-Control", "no-cache"});
  if (!pragma) fields.push_back(Field{"Pragma", "no-cache"});
  return request;
}

}  // namespace brelvo::http
