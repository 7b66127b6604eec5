#include "proxy/forward/breakpoint_convert.h"

#include <string_view>
#include <utility>

#include "http/answer.h"
#include "http/reason.h"
#include "http/request_forms.h"
#include "http/request_meta.h"
#include "platform/unicode.h"
#include "platform/url/url.h"
#include "rules/user_text.h"

namespace brelvo::proxy {
Result<BreakpointRequest> build_breakpoint_request(
    const rules::breakpoint::BreakpointMessage& message) {
  auto url = platform::url::parse(message.url);
  if (!url) return Error{"invalid URL: " + url.error()};
  if (url->scheme != "http" && url->scheme != "https")
    return Error{"unsupported URL scheme \"" + url->scheme + "\""};
  if (!url->host || url->host->empty()) return Error{"URL has no host"};

  BreakpointRequest out;
  out.tls = url->scheme == "https";
  out.host = *url->host;
  out.port = url->port.value_or(out.tls ? 443 : 80);
  out.target = url->path;
  if (url->query) {
    out.target += '?';
    out.target += *url->query;
  }

  out.request = http::closing_request(rules::to_upper_unicode(message.method), out.target,
                                      http::authority(out.host, out.port, url->scheme),
                                      message.headers, message.body_bytes());
  return out;
}

http::Response build_breakpoint_response(const rules::breakpoint::BreakpointMessage& message) {
  std::uint16_t status = message.status.value_or(200);
  std::string_view reason = http::status_reason(status);
  if (reason.empty()) reason = message.reason;
  const bool no_body =
      platform::ascii_iequals(message.method, "HEAD") || status == 204 || status == 304;
  std::string body = no_body ? std::string() : message.body_bytes();
  return http::answer(status, reason, message.headers, std::move(body), http::is_forwardable);
}

}  // namespace brelvo::proxy
