#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>
#include <vector>

namespace brelvo::platform {
namespace {

TEST(UnicodeWhitespace, MatchesTheWhiteSpaceProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_unicode_whitespace(c));
  }
  // Zero-width space, BOM and the Mongolian vowel separator are not White_Space.
  const char32_t others[] = {0x00, 0x08, 0x0E, 0x1F, 'a', 0x200B, 0xFEFF, 0x180E, 0x110000};
  for (char32_t c : others) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_unicode_whitespace(c));
  }
}

TEST(UnicodeWhitespace, TrimAndSplit) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", "", {}},
      {" \t\r\n", "", {}},
      {"abc", "abc", {"abc"}},
      {"\u3000 a b\u00A0\n", "a b", {"a", "b"}},
      {"a\u2003b  c\u0085", "a\u2003b  c", {"a", "b", "c"}},
      {"\u1680x\u205F\u202Fy\u2028", "x\u205F\u202Fy", {"x", "y"}},
      // Not white space: zero-width space, and a lone lead byte (ill-formed).
      {"\u200Bx\u200B", "\u200Bx\u200B", {"\u200Bx\u200B"}},
      {" \xC2 \xC2", "\xC2 \xC2", {"\xC2", "\xC2"}},
      {"\xE3\x80 a", "\xE3\x80 a", {"\xE3\x80", "a"}},  // truncated U+3000
      {"h\u00E9llo w\u00F6rld", "h\u00E9llo w\u00F6rld", {"h\u00E9llo", "w\u00F6rld"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed);
    std::vector<std::string> got;
    for (std::string_view piece : split_unicode_whitespace(c.text)) got.emplace_back(piece);
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(AsciiCase, CompareAndFind) {
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(ascii_iequals("content-type", "content-typ"));
  EXPECT_FALSE(ascii_iequals("\u00C9", "\u00E9"));  // only ASCII letters fold
  EXPECT_TRUE(ascii_istarts_with("Image/PNG", "image/"));
  EXPECT_FALSE(ascii_istarts_with("ima", "image/"));
  EXPECT_EQ(ascii_lower("AbC-\u00C9"), "abc-\u00C9");

  struct Case {
    std::string_view haystack, needle;
    std::size_t from, want;
  };
  constexpr auto npos = std::string_view::npos;
  const Case cases[] = {
      {"Application/JSON", "json", 0, 12},
      {"Application/JSON", "JSON", 0, 12},
      {"aAaAb", "aab", 0, 2},
      {"aAaAb", "AAB", 3, npos},
      {"text/css", "css", 0, 5},
      {"abc", "", 1, 1},
      {"abc", "", 4, npos},
      {"", "", 0, 0},
      {"ab", "abc", 0, npos},
      {"x-ID: 1", "-id", 0, 1},
      {"\u00C9t\u00C9", "\u00C9", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + std::string(c.needle));
    EXPECT_EQ(ascii_ifind(c.haystack, c.needle, c.from), c.want);
  }
  EXPECT_TRUE(ascii_icontains("Mozilla/5.0", "MOZILLA"));
  EXPECT_FALSE(ascii_icontains("Mozilla/5.0", "chrome"));
}

TEST(UnicodeLower, FullMappingIndependentOfLocale) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"", ""},
      {"MiXeD-123", "mixed-123"},
      {"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
      {"\u0130", "i\u0307"},  // I with dot above: full mapping, two code points
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u212A", "k"},                                           // Kelvin sign lowers to ASCII
      {"\u0416\u0443\u041A", "\u0436\u0443\u043A"},
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},  // ill-formed bytes pass through
  };
  // A Turkish default locale must not change the result.
  icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_lower(c.text), c.want);
  }
  EXPECT_EQ(unicode_lower("I\u00C9"), "i\u00E9");
  icu::Locale::setDefault(saved, status);

  std::string buffer = "previous content that is longer";
  unicode_lower_into("\u00C9A", buffer);
  EXPECT_EQ(buffer, "\u00E9a");
  unicode_lower_into("AB", buffer);
  EXPECT_EQ(buffer, "ab");
}

}  // namespace
}  // namespace brelvo::platform
