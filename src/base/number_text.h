#pragma once
// Strict number texts: ports, Content-Length values, chunk sizes, typed
// counts. Each parser accepts an optional leading "+" followed by one or more
// digits and nothing else (no blanks, no "0x"), and rejects a value beyond
// its type's range. Pure functions.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brelvo::base {

// The value of an ASCII hex digit (0-9, a-f, A-F), or -1 for any other
// character or value.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal, at most 65535.
std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);

// Decimal, at most 2^64 - 1.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Decimal with an optional "+" or "-", within -2^63 and 2^63 - 1.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

// Hexadecimal (0-9, a-f, A-F), at most 2^64 - 1.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

}  // namespace brelvo::base
