#pragma once
// A strict JSON reader that builds an ordered value tree.
//
// Unlike a general-purpose DOM, the tree keeps object members in the order
// in which they stood and keeps repeated keys, so record readers can refuse
// duplicates and report the first problem in text order. The reader accepts
// exactly RFC 8259 JSON:
//   - one value, optionally surrounded by space, tab, CR and LF; anything
//     else after it is an error ("trailing characters");
//   - strings must be well-formed UTF-8, hold no raw control characters and
//     no lone surrogate escapes;
//   - arrays and objects may nest at most `kMaxDepth` levels; deeper input is
//     an error, never a stack overflow.
// Numbers keep their literal text; integer readers in model/json_codec.h
// check width and signedness. Syntax errors read like
// "expected value at line 1 column 1".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace brelvo::model::json {

inline constexpr std::size_t kMaxDepth = 128;

enum class Type : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object };

struct Member;

struct Value {
  Type type = Type::Null;
  bool boolean = false;         // Boolean
  std::string text;             // String: the decoded text; Integer, Float: the literal
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in text order, repeated keys kept

  bool is_null() const { return type == Type::Null; }
};

struct Member {
  std::string key;
  Value value;
};

// Parses the whole of `text` as one JSON value.
Result<Value> parse(std::string_view text);

// Members of the outermost object (by key) or elements of the outermost array
// (by position) whose string values are checked exactly as parse() checks
// them but not kept: such a value comes out as an empty String. Values of
// any other type are kept. Parsing accepts and rejects the same texts, with
// the same errors, as without the option.
struct SkipStrings {
  std::span<const std::string_view> keys;
  std::span<const std::size_t> positions;
};
Result<Value> parse(std::string_view text, const SkipStrings& skip);

// Elements of an array handed to the caller one at a time as they are read,
// instead of being kept in the tree, so that a large document (a HAR file's
// entries) need not be held whole.
struct ArrayStream {
  // The keys that lead from the outermost object through nested objects to
  // the array: {"log", "entries"} names the array at root.log.entries.
  std::span<const std::string_view> path;
  // Takes each element of each array found at `path`, in text order; false
  // ends parsing with an error. Text after an element is not yet checked
  // when it is handed over: its result counts only if parse() succeeds.
  std::function<bool(Value&)> each;
  // Set by parse(): the number of arrays found at `path` (a repeated key
  // can give several; a value there of another type counts none).
  std::size_t arrays = 0;
};
// Parses like parse(text), with the same errors, except that arrays at
// `stream.path` come out empty in the tree, their elements having gone to
// `stream.each` (or an error when `each` refuses one).
Result<Value> parse(std::string_view text, ArrayStream& stream);

// Converts a value parsed elsewhere (a command argument) into the same tree,
// so that one set of record readers serves both. Object members come in the
// order the library keeps them. Fails only on nesting deeper than kMaxDepth
// ("recursion limit exceeded").
Result<Value> from_nlohmann(const nlohmann::json& value);

}  // namespace brelvo::model::json
