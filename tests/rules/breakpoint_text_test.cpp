// Upper-casing of typed methods, and the stage
// names of a breakpoint configuration.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rules/breakpoint_stage.h"
#include "rules/user_text.h"

namespace brelvo {
namespace {

TEST(UserText, UpperCasingIsFullUnicodeAndLocaleFree) {
  EXPECT_EQ(rules::to_upper_unicode("get"), "GET");
  EXPECT_EQ(rules::to_upper_unicode("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(rules::to_upper_unicode("\xC4\xB1"), "I");  // dotless i, no Turkish rules
  EXPECT_EQ(rules::to_upper_unicode("caf\xC3\xA9"), "CAF\xC3\x89");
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
