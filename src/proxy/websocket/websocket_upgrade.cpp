#include "proxy/websocket/websocket_upgrade.h"

#include "http/flow_fields.h"
#include "http/request_meta.h"
#include "platform/unicode.h"

namespace brelvo::proxy {
namespace {

bool lists_upgrade(std::string_view value) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view token = platform::trim_unicode_whitespace(value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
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

http::Request rewrite_upgrade_request(const http::Head& head, std::string_view method,
                                      std::string_view path, std::string_view authority) {
  http::Request out;
  out.head.method = std::string(method);
  out.head.target = std::string(path);
  out.head.version = 11;
  out.head.fields.reserve(head.fields.size() + 1);
  out.head.fields.push_back(http::Field{"Host", std::string(authority)});
  for (const http::Field& field : head.fields) {
    if (!dropped_from_upgrade(field.name)) out.head.fields.push_back(field);
  }
  return out;
}

void fill_upgrade_flow(model::Flow& flow, const http::Head& head, std::uint64_t size) {
  flow.status = static_cast<std::uint16_t>(head.status);
  flow.response_size = size;
  flow.response_headers = http::header_list(head);
  flow.websocket = flow.status == 101;
  if (flow.websocket) flow.scheme = http::is_tls_scheme(flow.scheme) ? "wss" : "ws";
}

}  // namespace brelvo::proxy
