#include "base/number_text.h"

#include <charconv>
#include <system_error>

namespace brelvo::base {
namespace {

// The whole of `text` as a number in `base` (std::from_chars: digits only,
// and a "-" first for a signed type), or none when it is not all such
// digits or its value does not fit in T.
template <class T>
std::optional<T> whole_number(std::string_view text, int base) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// `text` without one leading "+".
std::string_view without_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) {
  return whole_number<std::uint16_t>(without_plus(text), 10);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  return whole_number<std::uint64_t>(without_plus(text), 10);
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  const std::string_view rest = without_plus(text);
  // A "+" takes no "-" after it.
  if (rest.size() != text.size() && !rest.empty() && rest.front() == '-') return std::nullopt;
  return whole_number<std::int64_t>(rest, 10);
}

std::optional<std::uint64_t> parse_hex_u64(std::string_view text) {
  return whole_number<std::uint64_t>(without_plus(text), 16);
}

}  // namespace brelvo::base
