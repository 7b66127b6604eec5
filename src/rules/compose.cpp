#include "rules/compose.h"

#include <string_view>

#include "http/field_text.h"
#include "http/messages.h"
#include "http/request_forms.h"
#include "http/request_meta.h"
#include "platform/unicode.h"
#include "platform/url/url.h"
#include "rules/user_text.h"

namespace brelvo::rules::compose {

Result<ComposedRequest> build_request(const model::ComposeRequest& request) {
  auto parsed = platform::url::parse(request.url);
  if (!parsed) return Error{"invalid URL: " + parsed.error()};
  const platform::url::Url& u = parsed.value();
  if (u.scheme != "http" && u.scheme != "https")
    return Error{"unsupported URL scheme \"" + u.scheme + "\""};
  if (!u.host || u.host->empty()) return Error{"URL has no host"};

  ComposedRequest out;
  out.tls = u.scheme == "https";
  out.host = *u.host;
  const std::uint16_t default_port = out.tls ? 443 : 80;
  out.port = u.port.value_or(default_port);
  out.target = u.path;
  if (u.query) out.target += "?" + *u.query;

  const std::string method =
      rules::to_upper_unicode(platform::trim_unicode_whitespace(request.method));
  if (method.empty()) return Error{"HTTP method is required"};
  if (auto checked = http::check_method_text(method); !checked)
    return std::move(checked).take_error();
  if (auto checked = http::check_header_texts(request.headers); !checked)
    return std::move(checked).take_error();

  auto bytes = http::to_bytes(http::closing_request(method, out.target,
                                                    http::authority(out.host, out.port, u.scheme),
                                                    request.headers, request.body));
  if (!bytes) return std::move(bytes).take_error();
  out.bytes = std::move(bytes).value();
  return out;
}

}  // namespace brelvo::rules::compose
