// Upper-casing of typed methods, and the stage names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/breakpoint_stage.h"
#include "rules/user_text.h"

namespace brelvo {
namespace {

TEST(UserText, UpperCasingIsFullUnicodeAndLocaleFree) {
  EXPECT_EQ(rules::to_upper_unicode("get"), "GET");
  EXPECT_EQ(rules::to_upper_unicode("stra\xC3\x9F"
                                    "e"),
            "STRASSE");
  EXPECT_EQ(rules::to_upper_unicode("\xC4\xB1"), "I");  // dotless i, no Turkish rules
  EXPECT_EQ(rules::to_upper_unicode("caf\xC3\xA9"), "CAF\xC3\x89");
}

TEST(BreakpointStage, Names) {
  EXPECT_EQ(rules::breakpoint::stage_name(rules::breakpoint::Stage::Request), "request");
  EXPECT_EQ(rules::breakpoint::stage_name(rules::breakpoint::Stage::Response), "response");
  EXPECT_EQ(rules::breakpoint::stage_name(rules::breakpoint::Stage::Both), "both");
}

}  // namespace
}  // namespace brelvo
