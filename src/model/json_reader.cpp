#include "model/json_reader.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/number_text.h"
#include "base/utf8.h"
#include "model/json_scan.h"

namespace brelvo::model::json {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text, const SkipStrings* skip = nullptr,
                  ArrayStream* stream = nullptr)
      : s_(text), skip_(skip), stream_(stream) {}

  Result<Value> run() {
    Value root;
    if (!parse_value(root, 0)) return Error{std::move(error_)};
    skip_whitespace();
    if (pos_ != s_.size()) {
      fail("trailing characters");
      return Error{std::move(error_)};
    }
    return root;
  }

 private:
  // Records the error at byte offset `at` (s_.size() for the end of input)
  // with a 1-based line and the column of the offending byte.
  bool fail_at(std::string_view what, std::size_t at) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    const std::size_t column = at < s_.size() ? at - line_start + 1 : at - line_start;
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " +
             std::to_string(column);
    return false;
  }
  bool fail(std::string_view what) { return fail_at(what, pos_); }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skip_whitespace() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // `keep` false: a string value is checked but its text is not kept.
  bool parse_value(Value& out, std::size_t depth, bool keep = true) {
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        out.type = Type::Null;
        return parse_literal("null");
      case 't':
        out.type = Type::Boolean;
        out.boolean = true;
        return parse_literal("true");
      case 'f':
        out.type = Type::Boolean;
        out.boolean = false;
        return parse_literal("false");
      case '"':
        out.type = Type::String;
        return keep ? parse_string<true>(out.text) : parse_string<false>(out.text);
      case '[':
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail("expected value");
    }
  }

  bool parse_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      ++pos_;
    }
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(Value& out) {
    const std::size_t start = pos_;
    bool integer = true;
    if (peek() == '-') ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
    } else if (digit(peek())) {
      while (!at_end() && digit(peek())) ++pos_;
    } else {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      integer = false;
      ++pos_;
      if (at_end()) return fail("EOF while parsing a value");
      if (!digit(peek())) return fail("invalid number");
      while (!at_end() && digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail("EOF while parsing a value");
      if (!digit(peek())) return fail("invalid number");
      while (!at_end() && digit(peek())) ++pos_;
    }
    out.type = integer ? Type::Integer : Type::Float;
    out.text.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Reads the four hex digits after "\u"; pos_ is on the first digit.
  bool parse_hex4(char32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const int v = base::hex_digit_value(static_cast<unsigned char>(peek()));
      if (v < 0) return fail("invalid escape");
      unit = (unit << 4) | static_cast<char32_t>(v);
      ++pos_;
    }
    return true;
  }

  // pos_ is on the opening quotation mark. Without Keep the text is checked
  // the same way but `out` is left empty.
  template <bool Keep>
  bool parse_string(std::string& out) {
    ++pos_;
    out.clear();
    for (;;) {
      const std::size_t run = pos_;
      while (pos_ < s_.size()) {
        if (s_.size() - pos_ >= 8) {
          std::uint64_t word;
          std::memcpy(&word, s_.data() + pos_, sizeof word);
          const std::uint64_t special = special_bytes(word);
          if (special == 0) {
            pos_ += 8;
            continue;
          }
          pos_ += static_cast<std::size_t>(__builtin_ctzll(special)) / 8;
        }
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        if (b < 0x80) {
          ++pos_;
          continue;
        }
        const base::Utf8Step step = base::decode_utf8(s_, pos_);
        if (!step.valid) return fail("invalid unicode code point");
        pos_ += step.length;
      }
      if constexpr (Keep) out.append(s_.substr(run, pos_ - run));
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\')
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char e = peek();
      ++pos_;
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          const std::size_t escape_start = pos_ - 2;
          char32_t unit = 0;
          if (!parse_hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail_at("lone surrogate in hex escape", escape_start);
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") {
              return fail_at("lone surrogate in hex escape", escape_start);
            }
            pos_ += 2;
            char32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              return fail_at("lone surrogate in hex escape", escape_start);
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          if constexpr (Keep) base::append_utf8(out, unit);
          continue;
        }
        default:
          --pos_;
          return fail("invalid escape");
      }
      if constexpr (Keep) out.push_back(plain);
    }
  }

  // Whether the value of the outermost container's member `key` (objects) or
  // element `position` (arrays) is only checked; `depth` 1 is the outermost.
  bool skipped(std::size_t depth, std::string_view key) const {
    return skip_ && depth == 1 &&
           std::find(skip_->keys.begin(), skip_->keys.end(), key) != skip_->keys.end();
  }
  bool skipped(std::size_t depth, std::size_t position) const {
    return skip_ && depth == 1 &&
           std::find(skip_->positions.begin(), skip_->positions.end(), position) !=
               skip_->positions.end();
  }

  bool enter(std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    return true;
  }

  // The elements and members of the containers being read are gathered in
  // one scratch list per depth and moved into the tree when the container
  // ends, so each container's list is allocated once at its final size.
  std::vector<Value>& items_at(std::size_t depth) {
    if (item_scratch_.size() <= depth) item_scratch_.resize(depth + 1);
    return item_scratch_[depth];
  }
  std::vector<Member>& members_at(std::size_t depth) {
    if (member_scratch_.size() <= depth) member_scratch_.resize(depth + 1);
    return member_scratch_[depth];
  }
  template <class T>
  static void take(std::vector<T>& scratch, std::vector<T>& out) {
    out.reserve(scratch.size());
    for (T& element : scratch) out.push_back(std::move(element));
    scratch.clear();
  }

  bool parse_array(Value& out, std::size_t depth) {
    out.type = Type::Array;
    if (!enter(depth)) return false;
    const bool streamed = stream_ && matched_ == static_cast<int>(stream_->path.size());
    if (streamed) ++stream_->arrays;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    const int matched = matched_;
    matched_ = -1;  // no element lies on the streamed path
    items_at(depth).clear();
    for (;;) {
      // Fetched anew each time: reading an element may add deeper lists.
      const bool keep = !skipped(depth, items_at(depth).size());
      Value element;
      if (!parse_value(element, depth, keep)) return false;
      if (streamed) {
        if (!stream_->each(element)) return fail("stopped by the reader");
      } else {
        items_at(depth).push_back(std::move(element));
      }
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        take(items_at(depth), out.items);
        matched_ = matched;
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  bool parse_object(Value& out, std::size_t depth) {
    out.type = Type::Object;
    if (!enter(depth)) return false;
    skip_whitespace();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    members_at(depth).clear();
    for (;;) {
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      Member member;
      if (!parse_string<true>(member.key)) return false;
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      const int matched = matched_;
      if (stream_) {
        // The member's value lies on the streamed path when this object does
        // and the key is the path's next one.
        const auto level = static_cast<std::size_t>(depth);
        matched_ = matched == static_cast<int>(level) - 1 && level <= stream_->path.size() &&
                           stream_->path[level - 1] == member.key
                       ? static_cast<int>(level)
                       : -1;
      }
      if (!parse_value(member.value, depth, !skipped(depth, member.key))) return false;
      matched_ = matched;
      members_at(depth).push_back(std::move(member));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        take(members_at(depth), out.members);
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
      if (!at_end() && peek() == '}') return fail("trailing comma");
    }
  }

  std::string_view s_;
  const SkipStrings* skip_;
  ArrayStream* stream_;
  // With a stream: how many keys of its path lead to the value being read
  // (0 at the outermost value), -1 when the value is off the path.
  int matched_ = 0;
  std::size_t pos_ = 0;
  std::string error_;
  std::vector<std::vector<Value>> item_scratch_;
  std::vector<std::vector<Member>> member_scratch_;
};

bool convert(const nlohmann::json& in, Value& out, std::size_t depth) {
  using Kind = nlohmann::json::value_t;
  switch (in.type()) {
    case Kind::null:
    case Kind::discarded:
      out.type = Type::Null;
      return true;
    case Kind::boolean:
      out.type = Type::Boolean;
      out.boolean = in.get<bool>();
      return true;
    case Kind::number_integer:
      out.type = Type::Integer;
      out.text = std::to_string(in.get<std::int64_t>());
      return true;
    case Kind::number_unsigned:
      out.type = Type::Integer;
      out.text = std::to_string(in.get<std::uint64_t>());
      return true;
    case Kind::number_float:
      out.type = Type::Float;
      out.text = in.dump();
      return true;
    case Kind::string:
      out.type = Type::String;
      out.text = in.get_ref<const std::string&>();
      return true;
    case Kind::binary:
      out.type = Type::Array;
      for (std::uint8_t byte : in.get_binary()) {
        Value item;
        item.type = Type::Integer;
        item.text = std::to_string(byte);
        out.items.push_back(std::move(item));
      }
      return true;
    case Kind::array:
      if (depth + 1 > kMaxDepth) return false;
      out.type = Type::Array;
      out.items.reserve(in.size());
      for (const auto& element : in) {
        out.items.emplace_back();
        if (!convert(element, out.items.back(), depth + 1)) return false;
      }
      return true;
    case Kind::object:
      if (depth + 1 > kMaxDepth) return false;
      out.type = Type::Object;
      out.members.reserve(in.size());
      for (const auto& [key, element] : in.items()) {
        out.members.push_back(Member{key, Value{}});
        if (!convert(element, out.members.back().value, depth + 1)) return false;
      }
      return true;
  }
  out.type = Type::Null;
  return true;
}

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

Result<Value> parse(std::string_view text, ArrayStream& stream) {
  stream.arrays = 0;
  return Parser(text, nullptr, &stream).run();
}

Result<Value> parse(std::string_view text, const SkipStrings& skip) {
  return Parser(text, &skip).run();
}

Result<Value> from_nlohmann(const nlohmann::json& value) {
  Value out;
  if (!convert(value, out, 0)) return Error{"recursion limit exceeded"};
  return out;
}

}  // namespace brelvo::model::json
