#pragma once
// Small text helpers shared by every component that compares or splits text
// typed by the user or carried by traffic. All take UTF-8; bytes that are not
// well-formed UTF-8 are never white space and pass through lower-casing
// unchanged. Pure functions: any thread may call them. ASCII-only input takes
// a fast path that never reaches ICU.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo::platform {

// True for the code points with the Unicode White_Space property: U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool is_unicode_whitespace(char32_t code_point);

// `text` without its leading and trailing White_Space code points; a view into
// `text`.
std::string_view trim_unicode_whitespace(std::string_view text);

// The pieces of `text` between runs of White_Space code points, in order;
// empty pieces are dropped, so blank text gives none. Views into `text`.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// True when every byte of `text` is below 0x80 (the empty text included).
bool is_ascii(std::string_view text);

// A-Z to a-z; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

// Comparisons that fold A-Z to a-z and compare every other byte exactly.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
// The offset of the first occurrence of `needle` in `haystack` at or after
// `from`, or std::string_view::npos. The empty needle is found at `from` when
// `from` <= haystack.size().
std::size_t ascii_ifind(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool ascii_icontains(std::string_view haystack, std::string_view needle);

// The full Unicode lower-case mapping of `text` (locale-independent: the root
// locale's rules, with context such as the final sigma), for example
// "ÀB\u0130" -> "àbi\u0307".
std::string unicode_lower(std::string_view text);
// The same, written over `out` (its capacity is reused, so a caller that keeps
// one buffer lower-cases without allocating once the buffer is large enough).
void unicode_lower_into(std::string_view text, std::string& out);

}  // namespace brelvo::platform
