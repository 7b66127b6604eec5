#include "http/field_text.h"

#include <string>

namespace brelvo::http {

bool has_line_break_or_nul(std::string_view s) {
  // A plain loop over the bytes: find_first_of looks each byte up in the
  // set with a call of its own, which made this test the dearest part of
  // writing a head.
  for (const char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

Result<> check_method_text(std::string_view method) {
  if (has_line_break_or_nul(method)) return Error{"HTTP method must not contain CR, LF or NUL"};
  return {};
}

Result<> check_header_text(std::string_view name, std::string_view value) {
  if (has_line_break_or_nul(name)) return Error{"header name must not contain CR, LF or NUL"};
  if (has_line_break_or_nul(value))
    return Error{"header value of \"" + std::string(name) + "\" must not contain CR, LF or NUL"};
  return {};
}

Result<> check_header_texts(const model::HeaderList& headers) {
  for (const auto& [name, value] : headers)
    if (auto checked = check_header_text(name, value); !checked) return checked;
  return {};
}

}  // namespace brelvo::http
