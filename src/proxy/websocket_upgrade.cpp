#include "proxy/websocket_upgrade.h"

#include "platform/unicode.h"
#include "proxy/http_message.h"
#include "proxy/request_meta.h"

namespace brelvo::proxy {
namespace {

bool lists_upgrade(std::string_view value) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view token = platform::trim_unicode_whitespace(
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (platform::ascii_iequals(token, "upgrade")) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

bool dropped_from_upgrade(std::string_view name) {
  return platform::ascii_iequals(name, "host") ||
         platform::ascii_iequals(name, "proxy-connection") ||
         platform::ascii_iequals(name, "proxy-authenticate") ||
         platform::ascii_iequals(name, "proxy-authorization");
}

}  // namespace

bool is_websocket_upgrade(const model::HeaderList& headers) {
  bool upgrade = false;
  bool connection = false;
  for (const auto& [name, value] : headers) {
    if (platform::ascii_iequals(name, "upgrade") && platform::ascii_iequals(value, "websocket"))
      upgrade = true;
    if (platform::ascii_iequals(name, "connection") && lists_upgrade(value)) connection = true;
  }
  return upgrade && connection;
}

std::string rewrite_upgrade_request(std::string_view raw, std::string_view method,
                                    std::string_view path, std::string_view authority) {
  const MessageParts parts = split_message(raw);
  std::string out;
  out.reserve(parts.head.size() + 64);
  out.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  append_header_line(out, "Host", authority);
  for (const auto& [name, value] : parse_headers(parts.head)) {
    if (!dropped_from_upgrade(name)) append_header_line(out, name, value);
  }
  out += "\r\n";
  return out;
}

std::optional<UpgradeAnswer> UpgradeAnswerScan::update(std::string_view buffer) {
  if (!body_start_) {
    const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
    const std::size_t at = buffer.find(kHeadEnd, from);
    searched_ = buffer.size();
    if (at == std::string_view::npos) return std::nullopt;
    body_start_ = at + kHeadEnd.size();
    const std::string_view head = buffer.substr(0, *body_start_);
    if (parse_status(head) == 101) {
      return UpgradeAnswer{std::string(head), std::string(buffer.substr(*body_start_))};
    }
    const model::HeaderList headers = parse_headers(head);
    length_ = content_length(headers);
    chunked_ = is_chunked(headers);
  }
  const std::string_view body = buffer.substr(*body_start_);
  bool complete = length_ && body.size() >= *length_;
  if (!complete && chunked_) {
    if (body.starts_with("0\r\n\r\n")) {
      complete = true;
    } else {
      const std::size_t from = chunk_searched_ >= 6 ? chunk_searched_ - 6 : 0;
      complete = body.find("\r\n0\r\n\r\n", from) != std::string_view::npos;
      chunk_searched_ = body.size();
    }
  }
  if (!complete) return std::nullopt;
  return UpgradeAnswer{std::string(buffer), {}};
}

std::optional<UpgradeAnswer> complete_upgrade_answer(std::string_view buffer) {
  UpgradeAnswerScan scan;
  return scan.update(buffer);
}

void fill_upgrade_flow(model::Flow& flow, std::string_view head) {
  flow.status = parse_status(head);
  flow.response_size = head.size();
  flow.response_headers = parse_headers(head);
  flow.websocket = flow.status == 101;
  if (flow.websocket) flow.scheme = is_tls_scheme(flow.scheme) ? "wss" : "ws";
}

}  // namespace brelvo::proxy
