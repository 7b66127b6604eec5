#include "base/number_text.h"

#include <limits>

namespace brelvo::base {
namespace {

int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base,
                                            std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    if (value > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
  }
  return value;
}

}  // namespace

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) {
  auto value = parse_unsigned(text, 10, std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  return parse_unsigned(text, 10, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  return parse_unsigned(text, 16, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace brelvo::base
