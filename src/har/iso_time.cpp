#include "har/iso_time.h"

#include <cstdio>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "platform/unicode.h"

namespace brelvo::har {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes [from, to) of `text` as a signed decimal: an optional "+" or "-"
// and at least one ASCII digit, nothing else. Nothing when out of range of
// the text or not of that form.
std::optional<std::int64_t> signed_field(std::string_view text, std::size_t from, std::size_t to) {
  if (to > text.size() || from >= to) return std::nullopt;
  return base::parse_decimal_i64(text.substr(from, to - from));
}

}  // namespace

std::string iso_from_ms(std::int64_t ms) {
  // Floor division without overflow, also for the smallest value.
  std::int64_t ms_of_day = ms % kMsPerDay;
  std::int64_t days = ms / kMsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    days -= 1;
  }
  const base::CivilDate date = base::civil_from_days(days);

  const std::int64_t seconds = ms_of_day / 1000;
  char buffer[64];
  // The year is zero-padded to four characters, a sign included.
  const int n =
      std::snprintf(buffer, sizeof buffer, "%0*lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", 4,
                    static_cast<long long>(date.year), static_cast<long long>(date.month),
                    static_cast<long long>(date.day), static_cast<long long>(seconds / 3600),
                    static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                    static_cast<long long>(ms_of_day % 1000));
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::int64_t> ms_from_iso(std::string_view raw) {
  const std::string_view text = platform::trim_unicode_whitespace(raw);
  if (text.size() < 19) return std::nullopt;
  const char t = text[10];
  if (t != 'T' && t != 't' && t != ' ') return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return std::nullopt;

  const auto year = signed_field(text, 0, 4);
  const auto month = signed_field(text, 5, 7);
  const auto day = signed_field(text, 8, 10);
  const auto hour = signed_field(text, 11, 13);
  const auto minute = signed_field(text, 14, 16);
  const auto second = signed_field(text, 17, 19);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

  std::int64_t fraction = 0;
  std::size_t p = 19;
  if (text.size() > 19 && text[19] == '.') {
    p = 20;
    while (p < text.size() && is_digit(text[p])) ++p;
    const std::size_t digits = p - 20;
    if (digits == 0) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
      fraction = fraction * 10 + (i < digits ? text[20 + i] - '0' : 0);
  }

  std::int64_t offset_seconds = 0;
  if (p < text.size()) {
    const char zone = text[p];
    if (zone == '+' || zone == '-') {
      const auto offset_hours = signed_field(text, p + 1, p + 3);
      const std::size_t minutes_at = (p + 3 < text.size() && text[p + 3] == ':') ? p + 4 : p + 3;
      const auto offset_minutes = signed_field(text, minutes_at, minutes_at + 2);
      if (!offset_hours || !offset_minutes) return std::nullopt;
      offset_seconds = *offset_hours * 3600 + *offset_minutes * 60;
      if (zone == '-') offset_seconds = -offset_seconds;
    } else if (zone != 'Z' && zone != 'z') {
      return std::nullopt;
    }
  }

  const auto days = base::days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;  // not for a year of four characters
  return *days * kMsPerDay + (*hour * 3600 + *minute * 60 + *second) * 1000 + fraction -
         offset_seconds * 1000;
}

}  // namespace brelvo::har
