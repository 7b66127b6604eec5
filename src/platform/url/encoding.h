#pragma once
// Byte-level helpers of the URL parser: the percent-encode sets, percent
// encoding and decoding. All work on bytes; UTF-8 text is encoded byte by
// byte, which gives the same result as encoding it code point by code point.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelvo::platform::url::detail {

// The percent-encode sets, one bit each. Every set holds the C0 controls and
// every byte above 0x7E (so every byte of a non-ASCII code point).
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1 << 0,
  kFragmentSet = 1 << 1,      // C0 + space " < > `
  kQuerySet = 1 << 2,         // C0 + space " # < >
  kSpecialQuerySet = 1 << 3,  // query + '
  kPathSet = 1 << 4,          // query + ? ^ ` { }
  kUserinfoSet = 1 << 5,      // path + / : ; = @ [ \ ] |
};

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b > 0x7E) table[b] = 0x3F;  // in every set
  }
  auto add = [&](std::string_view bytes, std::uint8_t sets) {
    for (char ch : bytes) table[static_cast<unsigned char>(ch)] |= sets;
  };
  add(" \"<>", kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet);
  add("`", kFragmentSet | kPathSet | kUserinfoSet);
  add("#", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet);
  add("'", kSpecialQuerySet);
  add("?^{}", kPathSet | kUserinfoSet);
  add("/:;=@[\\]|", kUserinfoSet);
  return table;
}();

inline bool in_set(unsigned char byte, EncodeSet set) { return (kEncodeTable[byte] & set) != 0; }

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Appends `byte`, as "%" and two upper-case hex digits when it is in `set`.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_set(byte, set)) {
    const char escaped[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 0xF]};
    out.append(escaped, 3);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Appends every byte of `bytes` as append_encoded does, copying runs of bytes
// outside `set` in one piece.
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Percent-decodes `input`: "%" followed by two hex digits becomes that byte;
// any other "%" stays as it is. With `plus_as_space`, "+" becomes a space
// first (application/x-www-form-urlencoded).
std::string percent_decode(std::string_view input, bool plus_as_space = false);

}  // namespace brelvo::platform::url::detail
