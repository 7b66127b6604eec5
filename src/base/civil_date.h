#pragma once
// Dates of the proleptic Gregorian calendar as counts of days from
// 1970-01-01, both ways, by whole 400-year eras (146097 days each). Pure
// functions; any thread may call them.
#include <cstdint>
#include <optional>

namespace brelvo::base {

// One date: `month` 1 to 12, `day` 1 to 31; year 0 is 1 BC.
struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const CivilDate&) const = default;
};

// Days from 1970-01-01 to the date (negative before it); 2000-03-01 is
// 11017. Month and day are not range-checked: month 13 or day 40 simply
// continue the count. Nothing when the count does not fit in 64 bits; any
// year, month and day compute without overflow.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month,
                                            std::int64_t day);

// The date `days` days after 1970-01-01 (before it when negative): the
// inverse of days_from_civil for dates whose month and day are in range.
// Any value works.
CivilDate civil_from_days(std::int64_t days);

}  // namespace brelvo::base
