#include "base/number_text.h"

#include <limits>

namespace brelvo::base {
namespace {

// The digits of `text` (no sign) in `base`, at most `max`.
std::optional<std::uint64_t> parse_digits(std::string_view text, unsigned base, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int d = hex_digit_value(static_cast<unsigned char>(c));
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    if (value > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
  }
  return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base,
                                            std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text, base, max);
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

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (text.empty() || text.front() != '-') {
    auto value = parse_unsigned(text, 10, kMax);
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
  }
  // The magnitude of the most negative value is one more than the largest.
  auto magnitude = parse_digits(text.substr(1), 10, kMax + 1);
  if (!magnitude) return std::nullopt;
  if (*magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  return parse_unsigned(text, 16, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace brelvo::base
