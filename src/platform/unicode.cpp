#include "platform/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace brelvo::platform {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_ascii_whitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the White_Space code point that starts at `i`, or 0 when the
// text there is not one (ill-formed bytes included).
std::size_t whitespace_length_at(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return is_ascii_whitespace(c) ? 1 : 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + i);
  std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i));
  std::int32_t offset = 0;
  UChar32 code_point = 0;
  U8_NEXT(s, offset, length, code_point);
  if (code_point < 0 || !u_isUWhiteSpace(code_point)) return 0;
  return static_cast<std::size_t>(offset);
}

// The length of the White_Space code point that ends at `end`, or 0.
std::size_t whitespace_length_before(std::string_view text, std::size_t end) {
  auto c = static_cast<unsigned char>(text[end - 1]);
  if (c < 0x80) return is_ascii_whitespace(c) ? 1 : 0;
  std::size_t base = end >= 4 ? end - 4 : 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + base);
  std::int32_t offset = static_cast<std::int32_t>(end - base);
  UChar32 code_point = 0;
  U8_PREV(s, 0, offset, code_point);
  if (code_point < 0 || !u_isUWhiteSpace(code_point)) return 0;
  return end - base - static_cast<std::size_t>(offset);
}

// Length of the next code point (or ill-formed byte run) at `i`.
std::size_t code_point_length_at(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + i);
  std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i));
  std::int32_t offset = 0;
  UChar32 code_point = 0;
  U8_NEXT(s, offset, length, code_point);
  return static_cast<std::size_t>(offset);
}

void ascii_lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
}

// ICU measures text in int32_t; larger input is cut into pieces that end
// before an ASCII byte, so no UTF-8 sequence is split.
constexpr std::size_t kMaxIcuPiece = INT32_MAX / 2;

void icu_lower_append(std::string_view text, std::string& out) {
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Not expected for in-range input; keep the text usable rather than empty.
    std::string fallback;
    ascii_lower_into(text, fallback);
    out += fallback;
  }
}

}  // namespace

bool is_unicode_whitespace(char32_t code_point) {
  if (code_point < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(code_point));
  if (code_point > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = whitespace_length_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = whitespace_length_before(text, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = npos;  // start of the current piece, if inside one
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t space = whitespace_length_at(text, i);
    if (space != 0) {
      if (start != npos) pieces.push_back(text.substr(start, i - start));
      start = npos;
      i += space;
    } else {
      if (start == npos) start = i;
      i += code_point_length_at(text, i);
    }
  }
  if (start != npos) pieces.push_back(text.substr(start));
  return pieces;
}

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::string ascii_lower(std::string_view text) {
  std::string out;
  ascii_lower_into(text, out);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::size_t ascii_ifind(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return npos;
  if (needle.empty()) return from;
  if (needle.size() > haystack.size() - from) return npos;
  const std::size_t last = haystack.size() - needle.size();  // last possible start
  const char lower = ascii_lower(needle[0]);
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
  const std::string_view rest = needle.substr(1);
  // Candidates for the first byte are found with memchr, one scan per case.
  auto next = [&](char c, std::size_t at) -> std::size_t {
    if (at > last) return npos;
    const void* p = std::memchr(haystack.data() + at, c, last - at + 1);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - haystack.data()) : npos;
  };
  std::size_t next_lower = next(lower, from);
  std::size_t next_upper = lower == upper ? npos : next(upper, from);
  for (;;) {
    std::size_t at = std::min(next_lower, next_upper);
    if (at == npos) return npos;
    if (ascii_iequals(haystack.substr(at + 1, rest.size()), rest)) return at;
    if (next_lower == at) next_lower = next(lower, at + 1);
    if (next_upper == at) next_upper = next(upper, at + 1);
  }
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) {
  return ascii_ifind(haystack, needle) != npos;
}

void unicode_lower_into(std::string_view text, std::string& out) {
  if (is_ascii(text)) {
    ascii_lower_into(text, out);
    return;
  }
  out.clear();
  while (text.size() > kMaxIcuPiece) {
    std::size_t cut = kMaxIcuPiece;
    while (cut > 0 && static_cast<unsigned char>(text[cut]) >= 0x80) --cut;
    if (cut == 0) cut = kMaxIcuPiece;  // no ASCII byte at all: cannot be well-formed anyway
    icu_lower_append(text.substr(0, cut), out);
    text.remove_prefix(cut);
  }
  icu_lower_append(text, out);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  unicode_lower_into(text, out);
  return out;
}

}  // namespace brelvo::platform
