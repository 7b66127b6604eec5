// Proleptic Gregorian dates to days from 1970-01-01 and back: the epoch,
// leap years of each kind, year 0 and the ends of the 64-bit range.
#include "base/civil_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace brelvo::base {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The days of the month by the calendar's rule, apart from the code tested.
int month_length(std::int64_t year, int month) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kLengths[month - 1];
}

TEST(DaysFromCivil, CountsFromTheEpoch) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2024, 2, 29), 19782);
  EXPECT_EQ(days_from_civil(1600, 1, 1), -135140);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
}

// Each date and its count, both ways.
TEST(CivilDate, KnownDatesBothWays) {
  struct Case {
    const char* name;
    CivilDate date;
    std::int64_t days;
  };
  const Case cases[] = {
      {"the epoch", {1970, 1, 1}, 0},
      {"the day before", {1969, 12, 31}, -1},
      {"a leap day of a year divisible by 400", {2000, 2, 29}, 11016},
      {"a leap day of a year divisible by 4", {2024, 2, 29}, 19782},
      {"a century that is no leap year: February ends on the 28th", {1900, 2, 28}, -25509},
      {"and March follows", {1900, 3, 1}, -25508},
      {"the next such century", {2100, 2, 28}, 47540},
      {"and its March", {2100, 3, 1}, 47541},
      {"the day 32-bit seconds run out", {2038, 1, 19}, 24855},
      {"the last day of four-digit years", {9999, 12, 31}, 2932896},
      {"Julian day 0", {-4713, 11, 24}, -2440588},
      {"the first day of an era", {0, 3, 1}, -719468},
      {"year 0 is a leap year", {0, 2, 29}, -719469},
      {"year 0 begins", {0, 1, 1}, -719528},
      {"the last date of 64-bit days", {25252734927768524, 7, 27}, kMax},
      {"the first date of 64-bit days", {-25252734927764585, 6, 7}, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days);
    EXPECT_EQ(civil_from_days(c.days), c.date);
  }
}

TEST(DaysFromCivil, MonthAndDayContinueTheCount) {
  EXPECT_EQ(days_from_civil(1969, 13, 1), 0);
  EXPECT_EQ(days_from_civil(1970, 1, 32), 31);
  EXPECT_EQ(days_from_civil(1970, 1, 0), -1);
}

TEST(DaysFromCivil, NothingWhenTheCountDoesNotFit) {
  EXPECT_EQ(days_from_civil(25252734927768524, 7, 28), std::nullopt);
  EXPECT_EQ(days_from_civil(-25252734927764585, 6, 6), std::nullopt);
  EXPECT_EQ(days_from_civil(kMax, 12, 31), std::nullopt);
  EXPECT_EQ(days_from_civil(kMin, 1, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(kMax, kMax, kMax), std::nullopt);
  EXPECT_EQ(days_from_civil(kMin, kMin, kMin), std::nullopt);
}

// Every day from year -768 to year 2791 is one day after
// the one before: the day advances, else the month after its last day, else
// the year after December 31.
TEST(CivilFromDays, EachDayFollowsTheOneBefore) {
  CivilDate before = civil_from_days(-1'000'001);
  for (std::int64_t days = -1'000'000; days <= 300'000; ++days) {
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days);
    const bool next_day =
        date.year == before.year && date.month == before.month && date.day == before.day + 1;
    const bool next_month = date.year == before.year && date.month == before.month + 1 &&
                            date.day == 1 && before.day == month_length(before.year, before.month);
    const bool next_year = date.year == before.year + 1 && date.month == 1 && date.day == 1 &&
                           before.month == 12 && before.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << days;
    ASSERT_LE(date.day, month_length(date.year, date.month)) << days;
    before = date;
  }
}

}  // namespace
}  // namespace brelvo::base
