#pragma once
// A small byte test used by the rules code; everything else comes from
// platform/unicode.h and base/utf8.h.
#include <cstddef>
#include <string_view>

namespace brelvo::rules::text {

// True when `s` holds CR, LF or NUL: such a user-typed header name or value
// would split or end the header line it is written into.
inline bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace brelvo::rules::text
