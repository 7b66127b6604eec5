// Lossy UTF-8 conversion with one U+FFFD per maximal invalid subpart.
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace brelvo::base {
namespace {

constexpr std::string_view kR = "\uFFFD";

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::string want;
  };
  const std::string r(kR);
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"é€😀", "é€😀"},
      // The worked example of the Unicode Standard's U+FFFD practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xc0\xaf", r + r},                  // C0 is never a lead byte
      {"\xe0\x80\xaf", r + r + r},          // overlong: E0 needs A0..BF next
      {"\xed\xa0\x80", r + r + r},          // surrogate: ED needs 80..9F next
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xf5\x80", r + r},
      {"\xf0\x9f\x98", r},         // cut short at the end
      {"\xf0\x9f\x98x", r + "x"},  // cut short before ASCII
      {"\xe2\x82\xe2\x82\xac", r + "€"},
      {"\xff\xfe", r + r},
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(to_utf8_lossy(c.in), c.want);
    EXPECT_EQ(is_valid_utf8(c.in), c.want == c.in);
    EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.in)));
  }
}

TEST(Utf8, FindsTheFaultWhereverItLiesInALongRun) {
  // Long ASCII runs are read a word or a block of 16 or 64 bytes at a
  // time: put a bad byte and a good two-byte character at every offset
  // around the edges of words and blocks.
  const std::string r(kR);
  constexpr std::size_t kLength = 150;
  for (std::size_t at = 0; at < kLength; ++at) {
    SCOPED_TRACE(at);
    std::string bad(kLength, 'a');
    bad[at] = '\xff';
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_EQ(to_utf8_lossy(bad), std::string(at, 'a') + r + std::string(kLength - 1 - at, 'a'));
    std::string good(kLength, 'a');
    good.insert(at, "\xc3\xa9");
    EXPECT_TRUE(is_valid_utf8(good));
    EXPECT_EQ(to_utf8_lossy(good), good);
  }
}

TEST(Utf8, AppendEncodesScalarValues) {
  struct Case {
    char32_t c;
    std::string_view want;
  };
  const Case cases[] = {
      {0x0, std::string_view("\0", 1)},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
      {0xd800, kR},
      {0xdfff, kR},
      {0x110000, kR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.want));
    const Utf8Step step = decode_utf8(out, 1);
    EXPECT_EQ(step.length, c.want.size());
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, c.want == kR ? U'\uFFFD' : c.c);
  }
}

}  // namespace
}  // namespace brelvo::base
