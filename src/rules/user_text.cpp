#include "rules/user_text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/unicode.h"
#include "rules/text.h"

namespace brelvo::rules {
std::string to_upper_unicode(std::string_view text) {
  if (platform::is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Result<> check_method_text(std::string_view method) {
  if (text::has_line_break_or_nul(method))
    return Error{"HTTP method must not contain CR, LF or NUL"};
  return {};
}

Result<> check_header_texts(const model::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (text::has_line_break_or_nul(name))
      return Error{"header name must not contain CR, LF or NUL"};
    if (text::has_line_break_or_nul(value))
      return Error{"header value of \"" + name + "\" must not contain CR, LF or NUL"};
  }
  return {};
}

}  // namespace brelvo::rules
