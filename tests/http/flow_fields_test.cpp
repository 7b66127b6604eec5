// A body on its way into the flow's stored JSON: text or base64 by its
// bytes, and the row's text the same as the general string writer gives.
#include "http/flow_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/flow.h"
#include "model/json_writer.h"
#include "platform/base64.h"

namespace brelvo::http {
namespace {

model::Flow flow_with_bodies(std::string_view request, std::string_view response) {
  model::Flow f;
  f.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  f.method = "POST";
  f.scheme = "http";
  f.host = "example.com";
  f.port = 80;
  f.path = "/";
  f.started_at = 1700000000000;
  f.request_headers = {{"Host", "example.com"}};
  set_body_data(f, true, request);
  std::string moved(response);
  set_body_data_moved(f, false, std::move(moved));
  return f;
}

// The flow's JSON with each base64 member written by the general string
// writer: the flow without them, and the members put back in their place
// (before "error").
std::string general_json(const model::Flow& f) {
  model::Flow without = f;
  without.request_body_base64.clear();
  without.response_body_base64.clear();
  std::string members;
  for (const auto& [key, value] : {std::pair{"requestBodyBase64", &f.request_body_base64},
                                   std::pair{"responseBodyBase64", &f.response_body_base64}}) {
    if (value->empty()) continue;
    members += ',';
    model::json::append_string(members, key);
    members += ':';
    model::json::append_string(members, *value);
  }
  std::string text = without.to_json();
  const std::size_t at = text.find(",\"error\":");
  EXPECT_NE(at, std::string::npos);
  return text.insert(at, members);
}

// Bodies of every byte value, of every length around the edges of base64's
// groups of three and the encoder's and writer's blocks: each goes in as
// text or base64 by its bytes, the stored text is byte for byte what the
// general writer gives, and it reads back to the same bytes.
TEST(FlowFields, BodiesOfEveryByteAndLengthStoreAsTheGeneralWriterWrites) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<char>(b);
  const auto check = [](std::string_view body) {
    const model::Flow f = flow_with_bodies(body, body);
    const bool text = f.request_body_base64.empty();
    EXPECT_EQ(text, f.response_body_base64.empty());
    if (text) {
      EXPECT_EQ(f.request_body, body);
      EXPECT_EQ(f.response_body, body);
    } else {
      EXPECT_TRUE(f.request_body.empty() && f.response_body.empty());
      EXPECT_EQ(f.response_body_base64, f.request_body_base64);
    }
    const std::string json = f.to_json();
    ASSERT_EQ(json, general_json(f));
    auto back = model::Flow::deserialize(json);
    ASSERT_TRUE(back.ok()) << back.error();
    const auto bytes = [](const std::string& plain, const std::string& encoded) {
      return encoded.empty() ? plain : platform::base64::decode(encoded).value();
    };
    EXPECT_EQ(bytes(back->request_body, back->request_body_base64), body);
    EXPECT_EQ(bytes(back->response_body, back->response_body_base64), body);
  };
  // Every length from 0 to 70 at four starting points of the byte values
  // (the ASCII starts give text for the shorter lengths), and lengths
  // around the whole range of 256 values.
  const std::string twice = all + all;
  for (std::size_t start : {0, 0x41, 0x80, 0xfe})
    for (std::size_t n = 0; n <= 70; ++n) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", length " << n);
      check(std::string_view(twice).substr(start, n));
    }
  for (std::size_t n = 250; n <= 262; ++n) {
    SCOPED_TRACE(testing::Message() << "length " << n);
    check(std::string_view(twice).substr(0, n));
  }
}

// A base64 member that holds text needing escapes (a flow read from an
// imported file can hold anything there) is escaped as any other string.
TEST(FlowFields, Base64MembersThatNeedEscapingAreEscaped) {
  for (std::string_view odd :
       {"\"", "a\\b", "QUJD\n", "\x01", "\xff", "\xc3\xa9 QUJD", "QUJDQUJDQUJDQUJDQUJD\"QUJD"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(odd)));
    model::Flow f = flow_with_bodies("", "");
    f.request_body_base64 = odd;
    f.response_body_base64 = std::string(40, 'Q') + std::string(odd);
    EXPECT_EQ(f.to_json(), general_json(f));
  }
}

// The view and the moved form give the same fields, also when the view is
// the flow's own field.
TEST(FlowFields, ViewAndMovedFormsAgree) {
  for (std::string_view body :
       {std::string_view(""), std::string_view("plain"), std::string_view("\xc3\xa9t\xc3\xa9"),
        std::string_view("\xff\x00", 2)}) {
    SCOPED_TRACE(testing::PrintToString(std::string(body)));
    model::Flow viewed = flow_with_bodies("old", "old");
    model::Flow moved = viewed;
    set_body_data(viewed, false, body);
    set_body_data_moved(moved, false, std::string(body));
    EXPECT_EQ(viewed.response_body, moved.response_body);
    EXPECT_EQ(viewed.response_body_base64, moved.response_body_base64);
    EXPECT_EQ(viewed.request_body, "old");

    model::Flow self = flow_with_bodies("", "");
    self.response_body = std::string(body);
    set_body_data(self, false, self.response_body);
    EXPECT_EQ(self.response_body, moved.response_body);
    EXPECT_EQ(self.response_body_base64, moved.response_body_base64);
  }
}

// A field goes into the list as lossy UTF-8 trimmed of Unicode white space,
// the same whether its bytes were valid UTF-8 or not.
TEST(FlowFields, HeaderListTrimsAndReplacesBadBytes) {
  const struct {
    std::string raw;
    std::string stored;
  } cases[] = {
      {"plain", "plain"},
      {" \t both ends \t", "both ends"},
      {"\xC2\xA0nbsp\xE2\x80\x83", "nbsp"},        // U+00A0 and U+2003
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // valid, kept as it is
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                       // a bad byte becomes U+FFFD
      {" \xFF ", "\xEF\xBF\xBD"},  // trimmed around the replacement
      {"\xC2\xA0\xFF\xC2\xA0", "\xEF\xBF\xBD"},
      {"\xC2 ", "\xEF\xBF\xBD"},  // a cut sequence
      {" \xC2\xA0 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    Head head;
    head.fields = {{c.raw, "v"}, {"N", c.raw}};
    const model::HeaderList list = header_list(head);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, c.stored);
    EXPECT_EQ(list[0].second, "v");
    EXPECT_EQ(list[1].first, "N");
    EXPECT_EQ(list[1].second, c.stored);
  }
}

}  // namespace
}  // namespace brelvo::http
