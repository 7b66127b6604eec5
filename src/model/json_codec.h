#pragma once
// Reading records out of a parsed JSON value (model/json_reader.h), with the
// rules every record of the system shares:
//   - A record is a JSON object. Members are taken in text order; a key the
//     record does not have is skipped with its value; a key given twice fails
//     with "duplicate field `key`"; a required key that is missing fails with
//     "missing field `key`", naming the first missing key in table order; a
//     key with a default that is missing takes its default.
//   - A record may also be a JSON array holding the values in table order.
//     Elements may be left off at the end only where every key from there on
//     has a default; otherwise "invalid length N, expected struct X with M
//     elements" (N the array's length, M the record's keys). More elements
//     than keys fail with "invalid length N, expected fewer elements in array".
//   - Any other value fails with "invalid type: <what>, expected struct X".
//   - Each value must have the row's JSON type: "invalid type: string \"a\",
//     expected u16"; integers must fit: "invalid value: integer `70000`,
//     expected u16"; a fraction or exponent is a floating point and never an
//     integer; null is accepted only by the nullable readers.
// The whole text is parsed before any record is read, so a syntax error
// anywhere comes first; after that the first failure in text order decides
// the message. No partial record is returned.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/json_reader.h"

namespace brelvo::model::json {

// How a value is named in messages: "string \"abc\"", "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
// Long texts are shortened.
std::string describe(const Value& value);

Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view variant, std::string_view expected);

// Scalar readers. The string and list readers move text out of `value`.
Result<std::string> read_string(Value& value);
Result<bool> read_bool(const Value& value);
Result<std::uint16_t> read_u16(const Value& value);
Result<std::int64_t> read_i64(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
// Any JSON number, integer or not, as the nearest double; a magnitude beyond
// the double range fails.
Result<double> read_f64(const Value& value);
// ["a","b"]
Result<std::vector<std::string>> read_string_list(Value& value);
// [["name","value"],...]; each element exactly two strings, order kept.
Result<std::vector<std::pair<std::string, std::string>>> read_pair_list(Value& value);

// Nullable forms of the scalar readers: null reads as absent.
Result<std::optional<std::string>> read_optional_string(Value& value);
Result<std::optional<std::uint16_t>> read_optional_u16(const Value& value);
Result<std::optional<std::uint64_t>> read_optional_u64(const Value& value);

// A value of an enumeration without data, in either of its two forms: the
// name as a string ("all"), or an object whose one member is named so and
// holds null ({"all":null}). `from_name` (std::string_view -> Result<E>)
// maps a name to the value, refusing others with unknown_variant. Other
// values fail with "invalid type: ..., expected string or map"; an object of
// more or fewer members with "invalid value: map, expected map with a single
// key"; a member holding anything but null, after its name was accepted,
// with "invalid type: ..., expected unit variant".
template <class E, class FromName>
Result<E> read_unit_variant(const Value& value, FromName from_name) {
  if (value.type == Type::String) return from_name(std::string_view(value.text));
  if (value.type == Type::Object) {
    if (value.members.size() != 1) return invalid_value(value, "map with a single key");
    Result<E> named = from_name(std::string_view(value.members[0].key));
    if (!named) return named;
    if (!value.members[0].value.is_null())
      return invalid_type(value.members[0].value, "unit variant");
    return named;
  }
  return invalid_type(value, "string or map");
}

// Stores a reader's result into a record field, or passes its error on.
template <class T, class U>
Result<> assign(T& field, Result<U>&& read) {
  if (!read) return std::move(read).take_error();
  field = std::move(*read);
  return {};
}

// Whether a record's key may be missing.
enum class Presence : std::uint8_t {
  Required,    // missing from an object or cut off an array: an error
  ObjectOnly,  // may be missing from an object (absent); required in an array
  Default,     // may be missing in both forms; the record keeps its default
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads the value into its field of `record`.
  Result<> (*read)(R& record, Value& value);
};

inline constexpr std::size_t kMaxFields = 64;

// Reads `value` as the record `name` ("struct Flow") whose keys are `fields`,
// in table order, into `record`, which holds the defaults on entry. A table
// is typically a constexpr std::array of {key, presence, captureless lambda}. On
// failure `record` holds a partial result and must be discarded.
template <class R, std::size_t N>
Result<> read_record(Value& value, std::string_view name, const std::array<Field<R>, N>& fields,
                     R& record) {
  static_assert(N <= kMaxFields);
  if (value.type == Type::Object) {
    std::bitset<kMaxFields> seen;
    std::size_t next = 0;  // keys mostly come in table order: try the next one first
    for (Member& member : value.members) {
      std::size_t i = next;
      if (i >= N || fields[i].key != member.key) {
        i = 0;
        while (i < N && fields[i].key != member.key) ++i;
      }
      if (i == N) continue;
      next = i + 1;
      if (seen[i]) return duplicate_field(fields[i].key);
      seen[i] = true;
      if (auto read = fields[i].read(record, member.value); !read) return read;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return missing_field(fields[i].key);
      }
    }
    return {};
  }
  if (value.type == Type::Array) {
    const std::size_t n = value.items.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < n) {
        if (auto read = fields[i].read(record, value.items[i]); !read) return read;
      } else if (fields[i].presence != Presence::Default) {
        return invalid_length(
            n, std::string(name) + " with " + std::to_string(fields.size()) + " elements");
      }
    }
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return {};
  }
  return invalid_type(value, name);
}

// read_record returning the record: `record` holds the defaults on entry,
// and on failure only the error comes back.
template <class R, std::size_t N>
Result<R> read_value(Value& value, std::string_view name, const std::array<Field<R>, N>& fields,
                     R record = R{}) {
  if (auto read = read_record(value, name, fields, record); !read) {
    return std::move(read).take_error();
  }
  return record;
}

// Parses `text` and reads it as the record, as read_value.
template <class R, std::size_t N>
Result<R> read_text(std::string_view text, std::string_view name,
                    const std::array<Field<R>, N>& fields, R record = R{}) {
  auto value = parse(text);
  if (!value) return std::move(value).take_error();
  return read_value<R>(*value, name, fields, std::move(record));
}

}  // namespace brelvo::model::json
