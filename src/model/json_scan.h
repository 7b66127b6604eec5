#pragma once
// Word-at-a-time scanning of JSON string text, shared by the reader and the
// writer.
#include <cstdint>

namespace brelvo::model::json {

// The bytes of `w` (eight bytes in memory order, little-endian) that end or
// escape a plain run of a string: a quotation mark, a backslash, a control
// character or a byte of a multi-byte UTF-8 sequence each set the high bit of
// their byte. Bits above the lowest one may be set for plain bytes too (a
// borrow carries upward), but the lowest set bit always marks the first such
// byte, and no bit at all means eight plain bytes.
inline std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) |
         ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs);
}

}  // namespace brelvo::model::json
