#pragma once
// Small text helpers shared by the rules code: ASCII case-insensitive
// comparison, Unicode white space (the White_Space property), lossy UTF-8
// decoding and the safe-header test for user-typed header fields.
#include <string>
#include <string_view>
#include <vector>

namespace brelvo::rules::text {

// ASCII case-insensitive equality; other bytes compare exactly.
bool iequals(std::string_view a, std::string_view b);

// Leading and trailing Unicode white space removed. Bytes that are not valid
// UTF-8 are never white space.
std::string_view trim(std::string_view s);

// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);

// True when `s` is valid UTF-8.
bool valid_utf8(std::string_view s);

// `s` with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// True when byte `index` of `s` starts a character (or is the end of `s`),
// i.e. it is not a UTF-8 continuation byte.
bool is_char_boundary(std::string_view s, std::size_t index);

// True when `s` holds CR, LF or NUL: such a header name or value would split
// or end the header line it is written into.
bool has_line_break_or_nul(std::string_view s);

}  // namespace brelvo::rules::text
