// Flow::deserialize_summary against Flow::deserialize: the same answer for
// every text, bodies left empty; and the reader's string scanning, which
// looks at eight bytes at a time, at every offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/flow.h"
#include "model/json_reader.h"

namespace brelvo::model {
namespace {

Flow sample() {
  Flow f;
  f.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  f.method = "POST";
  f.scheme = "https";
  f.host = "example.com";
  f.port = 443;
  f.path = "/a?b=1";
  f.status = 201;
  f.started_at = 1700000000000;
  f.request_size = 78;
  f.request_headers = {{"Host", "example.com"}, {"X-Quote", "a \"b\" \\ c"}};
  f.request_body = "request \"text\" \n\t é 😀";
  f.response_body = std::string(300, 'r') + "\x01" + "end";
  f.request_body_base64 = "AAE=";
  f.response_body_base64 = "/w==";
  f.comment = "kept";
  f.seq = 9;
  return f;
}

std::string json_of(const Flow& flow) {
  std::string out;
  flow.serialize(out);
  return out;
}

// Replaces the first `from` in `text` by `to`.
std::string patched(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(FlowSummaryJson, SameAnswerAsTheFullReaderWithBodiesEmpty) {
  const std::string good = json_of(sample());
  const std::string array_form =
      R"(["i","GET","http","h",80,"/",null,1,null,0,0,[],[["A","b"]],"req","res","cQ==","cw==",true,null])";
  const std::vector<std::string> texts = {
      good,
      array_form,
      // Broken body texts must still make the row unreadable.
      patched(good, "\"request ", "\"\\ud800 "),
      patched(good, "\"request ", "\"\xC3\x28 "),
      patched(good, "\"request ", "\"\x1f "),
      patched(good, "\"request ", "\"\\q "),
      patched(good, "\"AAE=\"", "\"AAE="),
      patched(array_form, "\"req\"", "\"r\\x\""),
      // A body of another type, a repeated body key, a body key nested
      // deeper (not a body) and an unknown key named like one.
      patched(good, "\"request ", "7, \"x\":\""),
      patched(good, "\"requestBody\"", "\"responseBody\":\"\",\"requestBody\""),
      patched(good, "\"host\":\"example.com\"",
              "\"host\":\"example.com\",\"extra\":{\"requestBody\":\"nested\\ud800\"}"),
      patched(good, "\"host\":\"example.com\"",
              "\"host\":\"example.com\",\"extra\":{\"requestBody\":\"nested\"}"),
      patched(good, "\"comment\":\"kept\"", "\"comment\":\"kept\",\"requestbody\":\"\\ud800\""),
      // Damage elsewhere and trailing text.
      patched(good, "\"port\":443", "\"port\":70000"),
      good + " x",
      good + " \n",
      "[]",
      "null",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto full = Flow::deserialize(text);
    auto summary = Flow::deserialize_summary(text);
    ASSERT_EQ(summary.ok(), full.ok());
    if (!full.ok()) {
      EXPECT_EQ(summary.error(), full.error());
      continue;
    }
    Flow expected = *full;
    expected.request_body.clear();
    expected.response_body.clear();
    expected.request_body_base64.clear();
    expected.response_body_base64.clear();
    EXPECT_EQ(*summary, expected);
  }
}

// A special byte at every offset of a string, both in kept and in skipped
// strings: the scan that steps over plain runs eight bytes at a time must
// stop at exactly the right byte.
TEST(FlowSummaryJson, StringScanFindsEachSpecialByteAtEveryOffset) {
  struct Special {
    std::string bytes;    // put into the string
    std::string decoded;  // what it reads as; empty with `error`
    std::string error;    // the error's start, when it is an error
  };
  const std::vector<Special> specials = {
      {"\\n", "\n", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
      {"\x7f", "\x7f", ""},
      {"\x1f", "", "control character"},
      {std::string(1, '\0'), "", "control character"},
      {"\xC3", "", "invalid unicode code point"},
      {"\xFF", "", "invalid unicode code point"},
  };
  for (const Special& special : specials) {
    for (std::size_t offset = 0; offset <= 20; ++offset) {
      SCOPED_TRACE(testing::Message()
                   << "special " << testing::PrintToString(special.bytes) << " at " << offset);
      const std::string before(offset, 'a');
      const std::string after(offset % 11, 'b');
      const std::string text = "\"" + before + special.bytes + after + "\"";
      auto value = json::parse(text);
      if (special.error.empty()) {
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ(value->text, before + special.decoded + after);
      } else {
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error().rfind(special.error, 0), 0u) << value.error();
        EXPECT_NE(value.error().find("column " + std::to_string(offset + 2)), std::string::npos)
            << value.error();
      }
      // The same string as a skipped body: same verdict, no text kept.
      const std::string_view keys[] = {"b"};
      auto skipped = json::parse("{\"b\":" + text + "}", json::SkipStrings{keys, {}});
      EXPECT_EQ(skipped.ok(), special.error.empty());
      if (skipped.ok()) {
        EXPECT_EQ(skipped->members.at(0).value.text, "");
      }
    }
  }
  // A closing quotation mark right after a plain run of every length.
  for (std::size_t length = 0; length <= 24; ++length) {
    auto value = json::parse("[\"" + std::string(length, 'x') + "\",1]");
    ASSERT_TRUE(value.ok()) << length;
    EXPECT_EQ(value->items.at(0).text.size(), length);
  }
}

}  // namespace
}  // namespace brelvo::model
