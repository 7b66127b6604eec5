#include "rules/user_text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace brelvo::rules {
namespace {

// The Unicode White_Space property (stable since Unicode 6.3).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence at the start of `s` (0 when the
// first byte cannot start one), and how many bytes form the maximal
// ill-formed prefix otherwise (at least 1).
struct Scan {
  std::size_t valid = 0;    // length of a well-formed sequence, 0 if none
  std::size_t invalid = 0;  // bytes to replace with one U+FFFD when !valid
  char32_t code = 0;
};

Scan scan_utf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {1, 0, lead};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, 0};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return {0, i, 0};
    const unsigned char c = b(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return {0, i, 0};
    code = (code << 6) | (c & 0x3F);
  }
  return {need + 1, 0, code};
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  // Leading side: decode forwards.
  while (!text.empty()) {
    Scan s = scan_utf8(text);
    if (!s.valid || !is_white_space(s.code)) break;
    text.remove_prefix(s.valid);
  }
  // Trailing side: find the start of the last sequence (at most 4 bytes back).
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    Scan s = scan_utf8(text.substr(start));
    if (!s.valid || start + s.valid != text.size() || !is_white_space(s.code)) break;
    text.remove_suffix(s.valid);
  }
  return text;
}

std::string to_upper_unicode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Scan s = scan_utf8(bytes);
    if (s.valid) {
      out.append(bytes.substr(0, s.valid));
      bytes.remove_prefix(s.valid);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(s.invalid);
    }
  }
  return out;
}

Result<> check_method_text(std::string_view method) {
  if (has_line_break_or_nul(method)) return Error{"HTTP method must not contain CR, LF or NUL"};
  return {};
}

Result<> check_header_texts(const model::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (has_line_break_or_nul(name)) return Error{"header name must not contain CR, LF or NUL"};
    if (has_line_break_or_nul(value))
      return Error{"header value of \"" + name + "\" must not contain CR, LF or NUL"};
  }
  return {};
}

}  // namespace brelvo::rules
