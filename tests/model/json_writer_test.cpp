// The JSON writer's layouts, compact and indented, at any depth, and its
// number forms.
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "model/json_reader.h"

namespace brelvo::model::json {
namespace {

TEST(JsonWriter, CompactAndIndentedLayouts) {
  const auto write = [](int indent, int level) {
    std::string out;
    Writer w(out, indent, level);
    w.begin_object();
    w.key("a");
    w.integer(-1);
    w.key("list");
    w.begin_array();
    w.element();
    w.string("x\"y");
    w.element();
    w.begin_object();
    w.end_object();
    w.element();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("k\n");
    w.null();
    w.end_object();
    return out;
  };
  EXPECT_EQ(write(0, 0), R"({"a":-1,"list":["x\"y",{},[]],"k\n":null})");
  EXPECT_EQ(write(2, 0),
            "{\n  \"a\": -1,\n  \"list\": [\n    \"x\\\"y\",\n    {},\n    []\n  ],\n"
            "  \"k\\n\": null\n}");
  EXPECT_EQ(write(4, 1),
            "{\n        \"a\": -1,\n        \"list\": [\n            \"x\\\"y\",\n"
            "            {},\n            []\n        ],\n        \"k\\n\": null\n    }");
}

// Containers deeper than 64 levels keep their separators as the shallower
// ones do, and each level closes on its own line.
TEST(JsonWriter, NestingBeyondSixtyFourLevels) {
  constexpr std::size_t kDepth = 100;
  std::string json;
  for (std::size_t i = 0; i < kDepth; ++i) json += "[1,";
  json += "{}";
  for (std::size_t i = 0; i < kDepth; ++i) json += ",2]";
  auto parsed = parse(json);
  ASSERT_TRUE(parsed.ok()) << parsed.error();

  std::string compact;
  Writer compact_writer(compact);
  compact_writer.value(*parsed);
  EXPECT_EQ(compact, json);

  std::string indented;
  Writer indented_writer(indented, 1);
  indented_writer.value(*parsed);
  std::string want;
  for (std::size_t i = 0; i < kDepth; ++i) {
    want += "[\n" + std::string(i + 1, ' ') + "1,\n" + std::string(i + 1, ' ');
  }
  want += "{}";
  for (std::size_t i = kDepth; i-- > 0;) {
    want += ",\n" + std::string(i + 1, ' ') + "2\n" + std::string(i, ' ') + "]";
  }
  EXPECT_EQ(indented, want);
}

TEST(JsonWriter, ObjectWriterOverTheSameLayout) {
  std::string out;
  ObjectWriter o(out);
  o.string("s", "v");
  o.uint("u", 18446744073709551615u);
  o.int64("i", -9223372036854775807 - 1);
  o.boolean("b", false);
  o.null("n");
  o.raw("r", "[1,2]");
  o.close();
  EXPECT_EQ(out, R"({"s":"v","u":18446744073709551615,"i":-9223372036854775808,"b":false,"n":null,)"
                 R"("r":[1,2]})");

  std::string pretty;
  ObjectWriter p(pretty, 2, 1);
  p.boolean("b", true);
  p.close();
  EXPECT_EQ(pretty, "{\n    \"b\": true\n  }");
  std::string empty;
  ObjectWriter none(empty, 2);
  none.close();
  EXPECT_EQ(empty, "{}");
}

// The escaping rules byte by byte, as the header states them: what the
// writer's block-at-a-time scanning must give.
std::string escaped_byte_by_byte(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const base::Utf8Step step = base::decode_utf8(text, i);
      out += step.valid ? std::string(text.substr(i, step.length)) : "\uFFFD";
      i += step.length;
      continue;
    }
    constexpr std::string_view kShort = "\"\"\\\\\bb\ff\nn\rr\tt";
    if (const auto at = kShort.find(static_cast<char>(b)); b < 0x20 || b == '"' || b == '\\') {
      if (at != std::string_view::npos && at % 2 == 0) {
        out += '\\';
        out += kShort[at + 1];
      } else {
        constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out + "\"";
}

// Every byte value, and sequences of several bytes, at every offset of a
// run that spans several words and blocks: the writer gives the same bytes
// as the rules applied one byte at a time.
TEST(JsonWriter, StringsEscapeTheSameWhereverTheMarkLies) {
  std::vector<std::string> marks;
  for (int b = 0; b < 256; ++b) marks.emplace_back(1, static_cast<char>(b));
  for (const char* sequence :
       {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",  // valid: 2, 3 and 4 bytes
        "\xe2\x82", "\xf0\x9f\x98", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\"\\", "\r\n"})
    marks.emplace_back(sequence);
  constexpr std::size_t kRun = 150;
  for (const std::string& mark : marks) {
    for (std::size_t at = 0; at <= kRun; ++at) {
      std::string text(kRun, 'x');
      text.insert(at, mark);
      const std::string want = escaped_byte_by_byte(text);
      std::string general;
      append_string(general, text);
      ASSERT_EQ(general, want) << "mark " << testing::PrintToString(mark) << " at " << at;
      // A sequence cut by the end of the text.
      const std::string cut = text.substr(0, at + mark.size() - 1);
      general.clear();
      append_string(general, cut);
      ASSERT_EQ(general, escaped_byte_by_byte(cut));
      // The same texts as member names, short and long, in compact text.
      for (const std::string_view name : {std::string_view(text), std::string_view(cut)}) {
        std::string object;
        Writer w(object);
        w.begin_object();
        w.key("first");
        w.null();
        w.key(name);
        w.null();
        w.end_object();
        ASSERT_EQ(object, "{\"first\":null," + escaped_byte_by_byte(std::string(name)) + ":null}");
      }
    }
  }
  // Base64 text (a binary body) is written as it is.
  std::string b64;
  append_string(b64, "QUJD+/0=");
  EXPECT_EQ(b64, "\"QUJD+/0=\"");
  // An empty text, also one without storage behind it.
  std::string empty;
  append_string(empty, std::string_view());
  EXPECT_EQ(empty, "\"\"");
}

TEST(JsonWriter, NumbersInShortestFormWithOneDecimalWhenIntegral) {
  const std::pair<double, const char*> cases[] = {
      {153, "153.0"},
      {-1, "-1.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {10.25, "10.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {18446744073709551615.0, "1.8446744073709552e19"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    std::string out;
    append_number(out, value);
    EXPECT_EQ(out, text);
    if (std::isfinite(value)) {
      auto parsed = parse(out);
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(std::stod(parsed->text), value);
    }
  }
}

}  // namespace
}  // namespace brelvo::model::json
