#include "rules/user_text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/unicode.h"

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

}  // namespace brelvo::rules
