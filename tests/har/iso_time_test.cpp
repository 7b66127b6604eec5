// Start times of HAR entries: the lenient reader, the day count and the UTC
// text the export writes.
#include "har/iso_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace brelvo::har {
namespace {

constexpr std::int64_t kBase = 1704164645000;  // 2024-01-02T03:04:05Z

TEST(MsFromIso, ReadsTheForms) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-01-02T03:04:05Z", kBase},
      {"2024-01-02 03:04:05", kBase},
      {"  2024-01-02t03:04:05z  ", kBase},
      {"2024-01-02T03:04:05+0100", kBase - 3600000},
      {"2024-01-02T03:04:05+01:00", kBase - 3600000},
      {"2024-01-02T02:04:05z", kBase - 3600000},
      {"2024-01-02T03:04:05-05:30", kBase + 19800000},
      {"2024-01-02T03:04:05.5Z", kBase + 500},
      {"2024-01-02T03:04:05.12Z", kBase + 120},
      {"2024-01-02T03:04:05.123456Z", kBase + 123},
      {"2024-01-02T03:04:05.999999", kBase + 999},
      {"2024-01-02T03:04:05Zjunk", kBase},
      {"2024-01-02T03:04:65Z", kBase + 60000},    // no range checks
      {"2024-13-01T00:00:00Z", 1735689600000},    // month 13 is January next year
      {"+024-01-01T00:00:00Z", -61409836800000},  // a sign and three digits are a year
      {"2000-03-01T00:00:00Z", 11017LL * 86400000},
  };
  for (const auto& [text, ms] : cases) {
    SCOPED_TRACE(text);
    auto got = ms_from_iso(text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, ms);
  }
}

TEST(MsFromIso, RefusesOtherText) {
  for (const char* text : {"", "2024-01-02", "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05+01",
                           "2024-01-02T03:04:05+1", "2024-1-2T03:04:05Z", "2024-01-02T03:04:05 Z",
                           "2024/01/02T03:04:05Z", "2024-01-02X03:04:05Z", "2024-01-02T 3:04:05Z",
                           "2024-01-02T03:04:5:Z", "2024-01-02T03:04:05+ab:00",
                           "\xEF\xBB\xBF"
                           "2024-01-02T03:04:05Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ms_from_iso(text).has_value());
  }
}

TEST(IsoFromMs, FloorsTimesBeforeTheEpoch) {
  EXPECT_EQ(iso_from_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_from_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(iso_from_ms(kBase + 42), "2024-01-02T03:04:05.042Z");
  EXPECT_EQ(iso_from_ms(951782400000), "2000-02-29T00:00:00.000Z");
  // The extremes do not overflow.
  EXPECT_EQ(iso_from_ms(std::numeric_limits<std::int64_t>::max()).substr(0, 10), "292278994-");
  EXPECT_TRUE(iso_from_ms(std::numeric_limits<std::int64_t>::min()).starts_with("-292275055-"));
  for (std::int64_t ms : {kBase, std::int64_t{-86400001}, std::int64_t{4102444800123}}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(ms_from_iso(iso_from_ms(ms)), ms);
  }
}

}  // namespace
}  // namespace brelvo::har
