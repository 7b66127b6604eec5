// Strict number texts: one optional "+" (or "-" where signed), digits only,
// within the type's range.
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace brelvo::base {
namespace {

TEST(NumberText, Unsigned) {
  EXPECT_EQ(parse_decimal_u16("+65535"), 65535);
  EXPECT_EQ(parse_decimal_u16("0080"), 80);
  EXPECT_EQ(parse_decimal_u16("65536"), std::nullopt);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_decimal_u64("18446744073709551616"), std::nullopt);
  for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "1a", "0x1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_decimal_u64(bad), std::nullopt);
  }
  EXPECT_EQ(parse_hex_u64("+fF"), 255u);
  EXPECT_EQ(parse_hex_u64("ffffffffffffffff"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_hex_u64("10000000000000000"), std::nullopt);
  EXPECT_EQ(parse_hex_u64("g"), std::nullopt);
}

TEST(NumberText, Signed) {
  EXPECT_EQ(parse_decimal_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_decimal_i64("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_decimal_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("-0"), 0);
  for (const char* bad : {"", "-", "+-1", "--1", "1-"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_decimal_i64(bad), std::nullopt);
  }
}

TEST(NumberText, HexDigit) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value(-1), -1);
}

}  // namespace
}  // namespace brelvo::base
