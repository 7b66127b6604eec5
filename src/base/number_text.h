#pragma once
// Strict number texts of HTTP messages: ports, Content-Length values and
// chunk sizes. Each accepts an optional leading "+" followed by one or more
// digits and nothing else (no blanks, no sign "-", no "0x"), and rejects a
// value beyond its type's range. Pure functions.
#include <cstdint>
#include <optional>
#include <string_view>

namespace brelvo::base {

// Decimal, at most 65535.
std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);

// Decimal, at most 2^64 - 1.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// Hexadecimal (0-9, a-f, A-F), at most 2^64 - 1.
std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

}  // namespace brelvo::base
