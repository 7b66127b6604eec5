// Text helpers behind the breakpoint editor and the composer, and the stage
// names of a breakpoint configuration.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rules/breakpoint_stage.h"
#include "rules/user_text.h"

namespace brelvo {
namespace {

TEST(UserText, LossyUtf8ReplacesEachMaximalBadSubsequenceOnce) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string name, in, want;
  };
  const std::vector<Case> cases = {
      {"valid text unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + fffd + "z"},
      {"truncated three-byte sequence", "a\xE2\x82z", "a" + fffd + "z"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + fffd},
      {"overlong two-byte", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"bad second byte keeps it", "\xE2(", fffd + "("},
      {"NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rules::utf8_lossy(c.in), c.want);
  }
}

TEST(UserText, TrimAndUpperCase) {
  EXPECT_EQ(rules::trim_unicode(" \t\r\n get \xC2\xA0\xE3\x80\x80"), "get");
  EXPECT_EQ(rules::trim_unicode("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not White_Space
  EXPECT_EQ(rules::trim_unicode("   "), "");
  EXPECT_EQ(rules::trim_unicode("a\xC2"), "a\xC2");
  EXPECT_EQ(rules::to_upper_unicode("get"), "GET");
  EXPECT_EQ(rules::to_upper_unicode("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(rules::to_upper_unicode("\xC4\xB1"), "I");  // dotless i, no Turkish rules
}

TEST(BreakpointStage, ReadsExactNamesAndTheSingleKeyForm) {
  using breakpoint::Stage;
  struct Case {
    std::string json;
    std::optional<Stage> want;
  };
  const std::vector<Case> cases = {
      {R"("request")", Stage::Request},   {R"("response")", Stage::Response},
      {R"("both")", Stage::Both},         {R"({"both":null})", Stage::Both},
      {R"("Both")", std::nullopt},        {R"({"both":1})", std::nullopt},
      {R"({"both":null,"x":null})", std::nullopt}, {"3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = breakpoint::stage_from_json(nlohmann::json::parse(c.json));
    ASSERT_EQ(got.ok(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(got.value(), *c.want);
    }
  }
  EXPECT_EQ(breakpoint::stage_from_json("Request").error(),
            "unknown variant `Request`, expected one of `request`, `response`, `both`");
  EXPECT_EQ(breakpoint::stage_name(Stage::Both), "both");
}

}  // namespace
}  // namespace brelvo
