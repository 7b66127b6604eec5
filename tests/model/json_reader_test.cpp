// The strict JSON reader and the compact writer, on their own.
#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "model/json_codec.h"
#include "model/json_reader.h"
#include "model/json_writer.h"

namespace brelvo::model::json {
namespace {

TEST(JsonReader, SyntaxErrorsNameLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "lone surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone surrogate in hex escape at line 1 column 2"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\f1", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    auto got = parse(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
  auto nul = parse(std::string_view("[1]\0", 4));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "trailing characters at line 1 column 4");
}

TEST(JsonReader, RejectsInvalidUtf8InStringsAndKeys) {
  const std::string_view bad[] = {
      "\xff",              // never valid
      "\xc0\xaf",          // overlong
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xe2\x82",          // cut short
      "\x80",              // lone continuation
  };
  for (std::string_view bytes : bad) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    for (const std::string& text :
         {"\"a" + std::string(bytes) + "\"", "{\"k" + std::string(bytes) + "\":1}"}) {
      auto got = parse(text);
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().starts_with("invalid unicode code point at line 1 column "))
          << got.error();
    }
  }
  auto good = parse("\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\x7f\"");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->text, "é€😀\xef\xbf\xbf\x7f");
}

TEST(JsonReader, KeepsMemberOrderAndRepeatedKeys) {
  auto got = parse(" {\"b\":1,\"a\":[true,null,\"x\"],\"b\":{\"\":-2.5e3}} \r\n\t");
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->type, Type::Object);
  ASSERT_EQ(got->members.size(), 3u);
  EXPECT_EQ(got->members[0].key, "b");
  EXPECT_EQ(got->members[0].value.type, Type::Integer);
  EXPECT_EQ(got->members[0].value.text, "1");
  EXPECT_EQ(got->members[1].key, "a");
  ASSERT_EQ(got->members[1].value.items.size(), 3u);
  EXPECT_TRUE(got->members[1].value.items[0].boolean);
  EXPECT_TRUE(got->members[1].value.items[1].is_null());
  EXPECT_EQ(got->members[1].value.items[2].text, "x");
  EXPECT_EQ(got->members[2].key, "b");
  const Value& inner = got->members[2].value.members.at(0).value;
  EXPECT_EQ(inner.type, Type::Float);
  EXPECT_EQ(inner.text, "-2.5e3");
}

TEST(JsonReader, NestingIsLimited) {
  auto nested = [](std::size_t depth, char open, char close, std::string_view inner) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
      text += open;
      if (open == '{') text += "\"k\":";
    }
    text += inner;
    text += std::string(depth, close);
    return text;
  };
  for (char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    SCOPED_TRACE(open);
    auto at_limit = parse(nested(kMaxDepth, open, close, "1"));
    EXPECT_TRUE(at_limit.ok()) << at_limit.error();
    auto over = parse(nested(kMaxDepth + 1, open, close, "1"));
    ASSERT_FALSE(over.ok());
    EXPECT_TRUE(over.error().starts_with("recursion limit exceeded at line 1 column "))
        << over.error();
    // Far deeper than any stack could take, unterminated too.
    std::string hostile_text;
    for (int i = 0; i < 200'000; ++i) hostile_text += open == '[' ? "[" : "{\"k\":";
    auto hostile = parse(hostile_text);
    ASSERT_FALSE(hostile.ok());
    EXPECT_TRUE(hostile.error().starts_with("recursion limit exceeded")) << hostile.error();
  }
  // The same limit for values parsed by the shell.
  EXPECT_TRUE(from_nlohmann(nlohmann::json::parse(nested(kMaxDepth, '[', ']', ""))).ok());
  EXPECT_FALSE(from_nlohmann(nlohmann::json::parse(nested(kMaxDepth + 1, '[', ']', ""))).ok());
}

TEST(JsonReader, IntegerReadersCheckWidthAndSign) {
  struct Case {
    std::string_view text;
    std::string_view u16, i64, u64;  // the value's digits, or the error text
  };
  const Case cases[] = {
      {"0", "0", "0", "0"},
      {"-0", "0", "0", "0"},
      {"65535", "65535", "65535", "65535"},
      {"65536", "invalid value: integer `65536`, expected u16", "65536", "65536"},
      {"-1", "invalid value: integer `-1`, expected u16", "-1",
       "invalid value: integer `-1`, expected u64"},
      {"9223372036854775807", "invalid value: integer `9223372036854775807`, expected u16",
       "9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u16",
       "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u16",
       "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16",
       "invalid value: integer `18446744073709551615`, expected i64", "18446744073709551615"},
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u16",
       "invalid value: integer `18446744073709551616`, expected i64",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u16",
       "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected u64"},
      {"1E2", "invalid type: floating point `1E2`, expected u16",
       "invalid type: floating point `1E2`, expected i64",
       "invalid type: floating point `1E2`, expected u64"},
      {"\"1\"", "invalid type: string \"1\", expected u16",
       "invalid type: string \"1\", expected i64", "invalid type: string \"1\", expected u64"},
      {"true", "invalid type: boolean `true`, expected u16",
       "invalid type: boolean `true`, expected i64", "invalid type: boolean `true`, expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse(c.text);
    ASSERT_TRUE(value.ok()) << value.error();
    auto u16 = read_u16(*value);
    EXPECT_EQ(u16.ok() ? std::to_string(*u16) : u16.error(), c.u16);
    auto i64 = read_i64(*value);
    EXPECT_EQ(i64.ok() ? std::to_string(*i64) : i64.error(), c.i64);
    auto u64 = read_u64(*value);
    EXPECT_EQ(u64.ok() ? std::to_string(*u64) : u64.error(), c.u64);
  }
  // Numbers from the shell's parser: its unsigned values above INT64_MAX too.
  for (const nlohmann::json& number :
       {nlohmann::json(18446744073709551615ULL), nlohmann::json(-5), nlohmann::json(2.5)}) {
    SCOPED_TRACE(number.dump());
    auto value = from_nlohmann(number);
    ASSERT_TRUE(value.ok());
    auto u64 = read_u64(*value);
    if (number.is_number_unsigned()) {
      ASSERT_TRUE(u64.ok()) << u64.error();
      EXPECT_EQ(*u64, 18446744073709551615ULL);
    } else {
      EXPECT_FALSE(u64.ok());
    }
  }
}

TEST(JsonReader, FloatReaderTakesAnyNumber) {
  struct Case {
    std::string_view text;
    double want;
    std::string_view error;
  };
  const Case cases[] = {
      {"12", 12, ""},
      {"-0.5", -0.5, ""},
      {"1.5e3", 1500, ""},
      {"18446744073709551616", 18446744073709551616.0, ""},
      {"1e400", 0, "invalid value: floating point `1e400`, expected f64"},
      {"-1e99999", 0, "invalid value: floating point `-1e99999`, expected f64"},
      {"1e-400", 0, ""},
      {"-1e-99999", 0, ""},
      {"\"1\"", 0, "invalid type: string \"1\", expected f64"},
      {"null", 0, "invalid type: null, expected f64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse(c.text);
    ASSERT_TRUE(value.ok()) << value.error();
    auto got = read_f64(*value);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(JsonReader, LongValuesAreShortenedInMessages) {
  auto value = parse("\"" + std::string(500, 'a') + "\"");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(read_u16(*value).error(),
            "invalid type: string \"" + std::string(100, 'a') + "...\", expected u16");
  // Never cut inside a character.
  std::string euros;
  for (int i = 0; i < 50; ++i) euros += "€";
  auto wide = parse("\"" + euros + "\"");
  ASSERT_TRUE(wide.ok());
  std::string shown;
  for (int i = 0; i < 33; ++i) shown += "€";
  EXPECT_EQ(read_bool(*wide).error(),
            "invalid type: string \"" + shown + "...\", expected a boolean");
}

TEST(JsonWriter, EscapesExactlyThirtyFourCharacters) {
  int escaped = 0;
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    std::string out;
    append_string(out, std::string(1, static_cast<char>(c)));
    std::string want;
    switch (c) {
      case '"':
        want = "\\\"";
        break;
      case '\\':
        want = "\\\\";
        break;
      case 0x08:
        want = "\\b";
        break;
      case 0x09:
        want = "\\t";
        break;
      case 0x0A:
        want = "\\n";
        break;
      case 0x0C:
        want = "\\f";
        break;
      case 0x0D:
        want = "\\r";
        break;
      default:
        if (c < 0x20) {
          const char hex[] = "0123456789abcdef";
          want = std::string("\\u00") + hex[c >> 4] + hex[c & 15];
        } else {
          want = std::string(1, static_cast<char>(c));
        }
    }
    EXPECT_EQ(out, "\"" + want + "\"");
    if (want.size() > 1) ++escaped;
    // What is written reads back as the same character.
    auto back = parse(out);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->text, std::string(1, static_cast<char>(c)));
  }
  EXPECT_EQ(escaped, 34);
  std::string out;
  append_string(out, "\x1f/é😀\u2028");
  EXPECT_EQ(out, "\"\\u001f/é😀\u2028\"");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string_view in;
    std::string_view want;  // between the quotation marks
  };
  const Case cases[] = {
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xe2\x82", "\uFFFD"},
      {"\xe2\x82\"", "\uFFFD\\\""},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98", "😀\uFFFD"},
      {"\xed\xa0\x80\n", "\uFFFD\uFFFD\uFFFD\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, "\"" + std::string(c.want) + "\"");
    EXPECT_TRUE(parse(out).ok());
  }
}

TEST(JsonWriter, LongTextsAreEscapedTheSameAtEveryPosition) {
  // Plain runs are copied eight bytes at a time: a byte that needs a closer
  // look must be found wherever it stands in such a word.
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},
      {"\n", "\\n"},       {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
      {"é", "é"},          {"😀", "😀"},
      {"\xff", "\uFFFD"},  {"\xe2\x82", "\uFFFD"},
      {" ", " "},          {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before < 10; ++before) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " after " + std::to_string(before));
      const std::string head(before, 'a'), tail(13, 'z');
      std::string out;
      append_string(out, head + std::string(c.in) + tail + std::string(c.in));
      EXPECT_EQ(out, "\"" + head + std::string(c.want) + tail + std::string(c.want) + "\"");
    }
  }
}

TEST(JsonReader, StreamedArrayElementsGoToTheCaller) {
  static constexpr std::array<std::string_view, 2> kPath{"log", "entries"};
  struct Case {
    std::string_view text;
    std::size_t arrays;                 // found at the path
    std::vector<std::string> elements;  // handed over, as compact JSON text
    std::string_view tree;              // the rest of the document
  };
  const std::vector<Case> cases = {
      {R"({"log":{"entries":[1,{"a":[2]},"x"],"v":3}})",
       1,
       {"1", "{\"a\":[2]}", "\"x\""},
       R"({"log":{"entries":[],"v":3}})"},
      {R"({"log":{"entries":[]}})", 1, {}, R"({"log":{"entries":[]}})"},
      // Only objects lead along the path; other arrays stay in the tree.
      {R"([{"log":{"entries":[1]}}])", 0, {}, R"([{"log":{"entries":[1]}}])"},
      {R"({"log":[{"entries":[1]}]})", 0, {}, R"({"log":[{"entries":[1]}]})"},
      {R"({"x":{"log":{"entries":[1]}},"log":{"y":{"entries":[2]}}})",
       0,
       {},
       R"({"x":{"log":{"entries":[1]}},"log":{"y":{"entries":[2]}}})"},
      {R"({"log":{"entries":{"entries":[1]}}})", 0, {}, R"({"log":{"entries":{"entries":[1]}}})"},
      // Repeated keys: each array there is streamed and counted.
      {R"({"log":{"entries":[1],"entries":[2]},"log":{"entries":null}})",
       2,
       {"1", "2"},
       R"({"log":{"entries":[],"entries":[]},"log":{"entries":null}})"},
  };
  const auto compact = [](const Value& value) {
    const auto to_nlohmann = [](const auto& self, const Value& v) -> nlohmann::ordered_json {
      switch (v.type) {
        case Type::Null:
          return nullptr;
        case Type::Boolean:
          return v.boolean;
        case Type::Integer:
        case Type::Float:
          return nlohmann::ordered_json::parse(v.text);
        case Type::String:
          return v.text;
        case Type::Array: {
          auto out = nlohmann::ordered_json::array();
          for (const Value& item : v.items) out.push_back(self(self, item));
          return out;
        }
        case Type::Object: {
          // Repeated keys kept as an array of [key, value] pairs.
          auto out = nlohmann::ordered_json::array();
          for (const Member& m : v.members) out.push_back({m.key, self(self, m.value)});
          return nlohmann::ordered_json{{"object", out}};
        }
      }
      return nullptr;
    };
    return to_nlohmann(to_nlohmann, value).dump();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    ArrayStream stream;
    stream.path = kPath;
    std::vector<std::string> elements;
    stream.each = [&](Value& element) {
      elements.push_back(compact(element));
      return true;
    };
    auto tree = parse(c.text, stream);
    ASSERT_TRUE(tree.ok()) << tree.error();
    EXPECT_EQ(stream.arrays, c.arrays);
    std::vector<std::string> want;
    for (const std::string& e : c.elements) want.push_back(compact(*parse(e)));
    EXPECT_EQ(elements, want);
    EXPECT_EQ(compact(*tree), compact(*parse(c.tree)));
  }

  // Syntax errors are the plain parser's, also after elements went out; a
  // refused element ends parsing.
  for (std::string_view text : {R"({"log":{"entries":[1,2}})", R"({"log":{"entries":[1]}} x)",
                                R"({"log":{"entries":[1,"\ud800"]}})"}) {
    SCOPED_TRACE(std::string(text));
    ArrayStream stream;
    stream.path = kPath;
    stream.each = [](Value&) { return true; };
    auto streamed = parse(text, stream);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), parse(text).error());
  }
  ArrayStream refusing;
  refusing.path = kPath;
  int seen = 0;
  refusing.each = [&](Value&) { return ++seen < 2; };
  EXPECT_FALSE(parse(R"({"log":{"entries":[1,2,3]}})", refusing).ok());
  EXPECT_EQ(seen, 2);
}

TEST(JsonWriter, ObjectWriterAndLists) {
  std::string out;
  ObjectWriter w(out);
  w.string("s", "v");
  w.uint("u", 18446744073709551615ULL);
  w.int64("i", INT64_MIN);
  w.boolean("b", false);
  w.null("n");
  w.raw("r", "[1]");
  append_string_list(w.key("l"), {"a", "b"});
  append_pair_list(w.key("p"), {{"k", "v"}, {"k", "w"}});
  w.close();
  EXPECT_EQ(out, R"({"s":"v","u":18446744073709551615,"i":-9223372036854775808,"b":false,)"
                 R"("n":null,"r":[1],"l":["a","b"],"p":[["k","v"],["k","w"]]})");
  std::string empty;
  ObjectWriter e(empty);
  e.close();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace brelvo::model::json
