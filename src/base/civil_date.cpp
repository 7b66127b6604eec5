#include "base/civil_date.h"

#include <limits>

namespace brelvo::base {
namespace {

// Integer division rounding toward negative infinity.
__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 1970-01-01 counted from 0000-03-01, where the first era begins.
constexpr __int128 kEpochShift = 719468;
constexpr __int128 kDaysPerEra = 146097;

}  // namespace

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::int64_t month,
                                            std::int64_t day) {
  // Years begin in March, so that the leap day ends them; 128-bit so that no
  // field can overflow it.
  const __int128 y = static_cast<__int128>(year) - (month <= 2 ? 1 : 0);
  const __int128 era = floor_div(y, 400);
  const __int128 yoe = y - era * 400;
  const __int128 m =
      month <= 2 ? static_cast<__int128>(month) + 9 : static_cast<__int128>(month) - 3;
  const __int128 doy = (153 * m + 2) / 5 + day - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const __int128 days = era * kDaysPerEra + doe - kEpochShift;
  if (days < std::numeric_limits<std::int64_t>::min() ||
      days > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return static_cast<std::int64_t>(days);
}

CivilDate civil_from_days(std::int64_t days) {
  const __int128 z = static_cast<__int128>(days) + kEpochShift;
  const __int128 era = floor_div(z, kDaysPerEra);
  const __int128 doe = z - era * kDaysPerEra;
  const __int128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const __int128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const __int128 mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const auto year = static_cast<std::int64_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return CivilDate{year, month, day};
}

}  // namespace brelvo::base
