#include "proxy/connection/request_checks.h"

#include "http/target.h"
#include "platform/unicode.h"

namespace brelvo::proxy {
namespace {

bool is_origin_form(std::string_view target) {
  return target == "*" || (!target.empty() && target.front() == '/');
}

bool is_proxied_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

}  // namespace

std::optional<std::string> check_request(const http::Head& head, const http::RequestMeta& meta,
                                         bool tunnel) {
  if (tunnel) return std::nullopt;
  if (head.method == "CONNECT") {
    if (!http::split_authority(head.target, 443, false)) return "invalid CONNECT target";
    return std::nullopt;
  }
  if (is_origin_form(head.target)) {
    const std::string* host = nullptr;
    for (const http::Field& field : head.fields) {
      if (!platform::ascii_iequals(field.name, "host")) continue;
      if (host) return "more than one Host field";
      host = &field.value;
    }
    if (!host) return "missing host";
    if (!http::split_authority(*host, 80, true)) return "invalid Host";
    return std::nullopt;
  }
  if (!http::origin_form_of(head.target)) return "invalid request target";
  if (!is_proxied_scheme(meta.scheme)) return "unsupported scheme";
  if (meta.host.empty() || meta.port == 0) return "invalid request target";
  return std::nullopt;
}

std::string wire_target_of(const http::Head& head, const http::RequestMeta& meta, bool tunnel) {
  if (head.method == "CONNECT" || is_origin_form(head.target)) return head.target;
  if (auto origin = http::origin_form_of(head.target)) return std::move(*origin);
  return tunnel ? head.target : meta.path;
}

}  // namespace brelvo::proxy
