#pragma once
// UTF-8 checks and lossy conversion shared by every component that turns
// bytes from the wire into text. Invalid input is replaced, never rejected:
// each maximal subpart of an ill-formed sequence (the longest prefix of a
// sequence that could still have become valid) becomes one U+FFFD, the
// practice of the Unicode Standard and the WHATWG Encoding Standard.
#include <cstddef>
#include <string>
#include <string_view>

namespace brelvo::base {

// One step of decoding at a position.
struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when !valid
  std::size_t length = 0;   // bytes consumed: the sequence, or the maximal subpart
  bool valid = false;
};

// Decodes the sequence that starts at `pos` (< text.size()). Never reads past
// the end of `text`; an ill-formed sequence consumes its maximal subpart
// (at least one byte).
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each maximal invalid subpart replaced by U+FFFD; valid input
// comes back unchanged.
std::string to_utf8_lossy(std::string_view text);

// Appends the UTF-8 encoding of `c`; a surrogate or a value above U+10FFFF
// is appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// True when byte `index` of `s` starts a character (or is the end of `s`),
// i.e. it is not a UTF-8 continuation byte.
inline bool is_char_boundary(std::string_view s, std::size_t index) {
  if (index >= s.size()) return index == s.size();
  return (static_cast<unsigned char>(s[index]) & 0xC0) != 0x80;
}

}  // namespace brelvo::base
