#include "model/json_codec.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace brelvo::model::json {
namespace {

constexpr std::size_t kMaxShown = 100;

// `text` cut to at most kMaxShown bytes on a character boundary.
std::string shortened(std::string_view text) {
  if (text.size() <= kMaxShown) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + base::decode_utf8(text, end).length;
    if (next > kMaxShown) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "...";
}

// Parses a number literal; false when it does not fit T.
template <class T>
bool parse_number(const std::string& literal, T& out) {
  const char* first = literal.data();
  const char* last = first + literal.size();
  auto [end, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && end == last;
}

// Reads an unsigned integer literal; "-0" is zero, other negatives fail.
bool parse_unsigned(const std::string& literal, std::uint64_t& out) {
  if (literal.starts_with('-')) {
    out = 0;
    return literal.find_first_not_of('0', 1) == std::string::npos;
  }
  return parse_number(literal, out);
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.type) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Type::Integer:
      return "integer `" + shortened(value.text) + "`";
    case Type::Float:
      return "floating point `" + shortened(value.text) + "`";
    case Type::String:
      return "string \"" + shortened(value.text) + "\"";
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& value, std::string_view expected) {
  return Error{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& value, std::string_view expected) {
  return Error{"invalid value: " + describe(value) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) {
  return Error{"missing field `" + std::string(key) + "`"};
}

Error duplicate_field(std::string_view key) {
  return Error{"duplicate field `" + std::string(key) + "`"};
}

Error unknown_variant(std::string_view variant, std::string_view expected) {
  return Error{"unknown variant `" + shortened(variant) + "`, expected " + std::string(expected)};
}

Result<std::string> read_string(Value& value) {
  if (value.type != Type::String) return invalid_type(value, "a string");
  return std::move(value.text);
}

Result<bool> read_bool(const Value& value) {
  if (value.type != Type::Boolean) return invalid_type(value, "a boolean");
  return value.boolean;
}

Result<std::uint16_t> read_u16(const Value& value) {
  if (value.type != Type::Integer) return invalid_type(value, "u16");
  std::uint64_t wide = 0;
  if (!parse_unsigned(value.text, wide) || wide > std::numeric_limits<std::uint16_t>::max()) {
    return invalid_value(value, "u16");
  }
  return static_cast<std::uint16_t>(wide);
}

Result<std::int64_t> read_i64(const Value& value) {
  if (value.type != Type::Integer) return invalid_type(value, "i64");
  std::int64_t out = 0;
  if (!parse_number(value.text, out)) return invalid_value(value, "i64");
  return out;
}

Result<std::uint64_t> read_u64(const Value& value) {
  if (value.type != Type::Integer) return invalid_type(value, "u64");
  std::uint64_t out = 0;
  if (!parse_unsigned(value.text, out)) return invalid_value(value, "u64");
  return out;
}

Result<double> read_f64(const Value& value) {
  if (value.type != Type::Integer && value.type != Type::Float) return invalid_type(value, "f64");
  // Through long double, so that a value too small for a double becomes the
  // nearest double (zero) instead of failing; too large fails.
  long double wide = 0;
  if (!parse_number(value.text, wide)) {
    const std::size_t e = value.text.find_first_of("eE");
    if (e != std::string::npos && value.text.compare(e + 1, 1, "-") == 0) {
      return value.text.starts_with('-') ? -0.0 : 0.0;
    }
    return invalid_value(value, "f64");
  }
  if (std::fabs(wide) > std::numeric_limits<double>::max()) return invalid_value(value, "f64");
  return static_cast<double>(wide);
}

Result<std::vector<std::string>> read_string_list(Value& value) {
  if (value.type != Type::Array) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (Value& item : value.items) {
    auto text = read_string(item);
    if (!text) return std::move(text).take_error();
    out.push_back(std::move(*text));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> read_pair_list(Value& value) {
  if (value.type != Type::Array) return invalid_type(value, "a sequence");
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(value.items.size());
  for (Value& item : value.items) {
    if (item.type != Type::Array) return invalid_type(item, "a tuple of size 2");
    if (item.items.size() < 2) return invalid_length(item.items.size(), "a tuple of size 2");
    auto name = read_string(item.items[0]);
    if (!name) return std::move(name).take_error();
    auto text = read_string(item.items[1]);
    if (!text) return std::move(text).take_error();
    if (item.items.size() > 2) return invalid_length(item.items.size(), "fewer elements in array");
    out.emplace_back(std::move(*name), std::move(*text));
  }
  return out;
}

Result<std::optional<std::string>> read_optional_string(Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::uint16_t>> read_optional_u16(const Value& value) {
  if (value.is_null()) return std::optional<std::uint16_t>();
  auto number = read_u16(value);
  if (!number) return std::move(number).take_error();
  return std::optional<std::uint16_t>(*number);
}

Result<std::optional<std::uint64_t>> read_optional_u64(const Value& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  auto number = read_u64(value);
  if (!number) return std::move(number).take_error();
  return std::optional<std::uint64_t>(*number);
}

}  // namespace brelvo::model::json
