#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "http/date.h"

namespace brelvo::http {
namespace {

constexpr std::int64_t k1994 = 784111777;  // 1994-11-06 08:49:37 UTC
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct DateCase {
  const char* text;
  std::optional<std::int64_t> want;
};

TEST(ParseHttpDate, Forms) {
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"  Sun, 06 Nov 1994 08:49:37 UTC\t", k1994},
      {"sun, 06 nov 1994 08:49:37 gmt", k1994},
      {"06 Nov 1994 08:49:37 GMT", k1994},
      {"Sun, 06 Nov 1994 GMT 08:49:37", k1994},        // zone tokens dropped wherever they stand
      {"Sunday, 06-Sept-94 08:49:37 GMT", 778841377},  // "Sept" is September
      {"Sun, 06-Nov-94-x 08:49:37", k1994},            // parts after the third ignored
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Tue, 01-Jan-69 00:00:00 GMT", 3124224000},    // two-digit 69 is 2069
      {"06 Nov 94 08:49:37 GMT", -59174032223},       // four tokens: the year 94 itself
      {"Sun, 06 Nov 1994 08:49:60 GMT", k1994 + 22},  // second 60 counts as 59
      {"Sun, 06 Nov 1994 08:49 GMT", k1994 - 37},
      {"Sun, 06 Nov 1994 08:49:xx GMT", k1994 - 37},
      {"Tue, 31 Feb 1994 00:00:00 GMT", 762652800},  // = 1994-03-03
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov 08:49:37", std::nullopt},
      {"Sun, 06 No\xC3\xA9 1994 08:49:37 GMT", std::nullopt},
      // Years whose seconds do not fit 64 bits are not dates (no overflow).
      {"Sun, 06 Nov 9223372036854775807 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov -9223372036854775808 08:49:37 GMT", std::nullopt},
      {"Sun, 05 Dec 292277026596 00:00:00 GMT", std::nullopt},
      {"Sun, 04 Dec 292277026596 15:30:07 GMT", kMax},
      {"Sun, 04 Dec 292277026596 15:30:08 GMT", std::nullopt},
      {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", std::nullopt},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text), c.want);
  }
}

TEST(FormatHttpDate, RoundTripsAndWorksBeforeTheEpoch) {
  EXPECT_EQ(format_http_date(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(format_http_date(kMax), "Sun, 04 Dec 292277026596 15:30:07 GMT");
  EXPECT_EQ(format_http_date(kMin), "Sun, 27 Jan -292277022657 08:29:52 GMT");
  for (std::int64_t t :
       {std::int64_t{0}, k1994, std::int64_t{-86401}, std::int64_t{4102444799}, kMax, kMin}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parse_http_date(format_http_date(t)), t);
  }
}

TEST(SmallParsers, Table) {
  EXPECT_EQ(parse_int(" +42 "), 42);
  EXPECT_EQ(parse_int("-9223372036854775808"), kMin);
  EXPECT_EQ(parse_int("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_int("+"), std::nullopt);
  EXPECT_EQ(parse_int("1 2"), std::nullopt);
  EXPECT_EQ(parse_int("\xC2\xA0"
                      "7"),
            7);  // Unicode white space trimmed
  EXPECT_EQ(parse_clock("08:49"), (Clock{8, 49, 0}));
  EXPECT_EQ(parse_clock("8:9:x"), (Clock{8, 9, 0}));
  EXPECT_EQ(parse_clock("08"), std::nullopt);
  EXPECT_EQ(parse_clock("08::1"), std::nullopt);
  EXPECT_EQ(month_number("September"), 9);
  EXPECT_EQ(month_number("DEC"), 12);
  EXPECT_EQ(month_number("de"), std::nullopt);
  EXPECT_EQ(unix_seconds(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(unix_seconds(1994, 13, 1, 0, 0, 0), std::nullopt);
  EXPECT_EQ(unix_seconds(1994, 1, 1, -1, 0, 0), std::nullopt);
  EXPECT_EQ(unix_seconds(kMax, 12, 31, 23, 59, 59), std::nullopt);
  EXPECT_EQ(unix_seconds(kMin, 1, 1, 0, 0, 0), std::nullopt);
}

TEST(HttpDateSeconds, OnlyTheFirstDateHeaderCounts) {
  EXPECT_EQ(http_date_seconds({{"X", "1"}, {"date", "Sun, 06 Nov 1994 08:49:37 GMT"}}), k1994);
  EXPECT_EQ(http_date_seconds({{"Date", "garbage"}, {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}),
            std::nullopt);
  EXPECT_EQ(http_date_seconds({}), std::nullopt);
}

TEST(RefreshTimeHeaders, ShiftsEveryTimeHeader) {
  model::HeaderList headers = {
      {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"expires", "Sunday, 06-Nov-94 09:49:37 GMT"},
      {"Expires", "0"},
      {"Last-Modified", "Sun Nov  6 07:49:37 1994"},
      {"Set-Cookie", "id=1;  Expires=Sun, 06 Nov 1994 10:49:37 GMT ; Path=/;HttpOnly"},
      {"set-cookie", "a=1;Path=/"},
      {"Set-Cookie", "b=2; expires=soon"},
      {"X-Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  refresh_time_headers(headers, k1994, k1994 + 3600);
  const model::HeaderList want = {
      {"Date", "Sun, 06 Nov 1994 09:49:37 GMT"},
      {"expires", "Sun, 06 Nov 1994 10:49:37 GMT"},
      {"Expires", "0"},
      {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Set-Cookie", "id=1; Expires=Sun, 06 Nov 1994 11:49:37 GMT; Path=/; HttpOnly"},
      {"set-cookie", "a=1; Path=/"},
      {"Set-Cookie", "b=2; expires=soon"},
      {"X-Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  EXPECT_EQ(headers, want);
}

TEST(RefreshTimeHeaders, OverflowLeavesValuesAndNeverWraps) {
  const std::string late = "Sun, 04 Dec 292277026596 15:30:07 GMT";  // the largest time
  model::HeaderList headers = {{"Date", "Thu, 01 Jan 1970 00:00:00 GMT"},
                               {"Expires", late},
                               {"Set-Cookie", "x=1; Expires=" + late}};
  // The shift saturates at the 64-bit maximum; only the sum that fits moves.
  refresh_time_headers(headers, kMin, kMax);
  EXPECT_EQ(headers[0].second, late);
  EXPECT_EQ(headers[1].second, late);
  EXPECT_EQ(headers[2].second, "x=1; Expires=" + late);

  model::HeaderList back = {{"Date", "Thu, 01 Jan 1970 00:00:01 GMT"}};
  refresh_time_headers(back, kMax, kMin);  // shift saturates at the minimum
  EXPECT_EQ(back[0].second, "Sun, 27 Jan -292277022657 08:29:53 GMT");
}

TEST(ShiftCookieExpires, NormalisesSeparators) {
  EXPECT_EQ(shift_cookie_expires("a=1;Path=/", 10), "a=1; Path=/");
  EXPECT_EQ(shift_cookie_expires(" a=1 ;; b ", 0), "a=1; ; b");
  EXPECT_EQ(shift_cookie_expires("", 5), "");
  EXPECT_EQ(shift_cookie_expires("k=v; EXPIRES =Thu, 01 Jan 1970 00:00:00 GMT", 60),
            "k=v; EXPIRES=Thu, 01 Jan 1970 00:01:00 GMT");
}

}  // namespace
}  // namespace brelvo::http
