#include "http/reason.h"

#include "base/utf8.h"
#include "platform/unicode.h"

namespace brelvo::http {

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

}  // namespace brelvo::http
