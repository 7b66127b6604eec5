#pragma once
// Two small byte tests used by the rules code; everything else comes from
// platform/unicode.h and platform/utf8.h.
#include <cstddef>
#include <string_view>

namespace brelvo::rules::text {

// True when byte `index` of `s` starts a character (or is the end of `s`),
// i.e. it is not a UTF-8 continuation byte.
inline bool is_char_boundary(std::string_view s, std::size_t index) {
  if (index >= s.size()) return index == s.size();
  return (static_cast<unsigned char>(s[index]) & 0xC0) != 0x80;
}

// True when `s` holds CR, LF or NUL: such a user-typed header name or value
// would split or end the header line it is written into.
inline bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace brelvo::rules::text
