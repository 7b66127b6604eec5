#include "http/date.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "platform/unicode.h"

namespace brelvo::http {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Integer division rounding toward negative infinity.
__int128 floor_div(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? kMax : kMin;
}

bool starts_weekday(std::string_view token) {
  if (token.size() < 3 || !base::is_char_boundary(token, 3)) return false;
  static constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  for (std::string_view day : kDays)
    if (platform::ascii_iequals(token.substr(0, 3), day)) return true;
  return false;
}

// A two-digit RFC 850 year: 00-69 are 2000-2069, 70-99 are 1970-1999.
std::int64_t rfc850_year(std::int64_t year) {
  if (year >= 100) return year;
  return year < 70 ? 2000 + year : 1900 + year;
}

std::optional<std::int64_t> shifted(std::string_view value, std::int64_t shift) {
  const auto parsed = parse_http_date(value);
  if (!parsed) return std::nullopt;
  return checked_add(*parsed, shift);
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view input) {
  return base::parse_decimal_i64(platform::trim_unicode_whitespace(input));
}

std::optional<Clock> parse_clock(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = input.find(':', start);
    parts.push_back(input.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  const auto hour = parse_int(parts[0]);
  const auto minute = parse_int(parts[1]);
  if (!hour || !minute) return std::nullopt;
  const std::int64_t second = parts.size() == 3 ? parse_int(parts[2]).value_or(0) : 0;
  return Clock{*hour, *minute, second};
}

std::optional<std::int64_t> month_number(std::string_view input) {
  if (input.size() < 3 || !base::is_char_boundary(input, 3)) return std::nullopt;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < 12; ++i)
    if (platform::ascii_iequals(input.substr(0, 3), kMonths[i]))
      return static_cast<std::int64_t>(i + 1);
  return std::nullopt;
}

std::optional<std::int64_t> unix_seconds(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute,
                                         std::int64_t second) {
  if (second < 0 || second > 60 || minute < 0 || minute > 59 || hour < 0 || hour > 23 || day < 1 ||
      day > 31 || month < 1 || month > 12)
    return std::nullopt;
  if (second == 60) second = 59;
  const auto days = base::days_from_civil(year, month, day);
  if (!days) return std::nullopt;
  const __int128 total = static_cast<__int128>(*days) * 86400 + hour * 3600 + minute * 60 + second;
  if (total < kMin || total > kMax) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

std::optional<std::int64_t> parse_http_date(std::string_view input) {
  std::string cleaned(platform::trim_unicode_whitespace(input));
  for (char& c : cleaned)
    if (c == ',') c = ' ';
  std::vector<std::string_view> tokens;
  for (std::string_view token : platform::split_unicode_whitespace(cleaned))
    if (!platform::ascii_iequals(token, "GMT") && !platform::ascii_iequals(token, "UTC"))
      tokens.push_back(token);
  if (!tokens.empty() && starts_weekday(tokens.front())) tokens.erase(tokens.begin());

  std::optional<std::int64_t> year, month, day;
  std::optional<Clock> clock;
  if (tokens.size() == 2) {
    // RFC 850: 06-Nov-94 08:49:37
    std::vector<std::string_view> parts;
    std::string_view rest = tokens[0];
    for (;;) {
      const std::size_t dash = rest.find('-');
      parts.push_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest = rest.substr(dash + 1);
    }
    if (parts.size() < 3) return std::nullopt;
    day = parse_int(parts[0]);
    month = month_number(parts[1]);
    year = parse_int(parts[2]);
    if (year) year = rfc850_year(*year);
    clock = parse_clock(tokens[1]);
  } else if (tokens.size() == 4) {
    if (parse_int(tokens[0])) {  // IMF-fixdate: 06 Nov 1994 08:49:37
      day = parse_int(tokens[0]);
      month = month_number(tokens[1]);
      year = parse_int(tokens[2]);
      clock = parse_clock(tokens[3]);
    } else {  // asctime: Nov  6 08:49:37 1994
      month = month_number(tokens[0]);
      day = parse_int(tokens[1]);
      clock = parse_clock(tokens[2]);
      year = parse_int(tokens[3]);
    }
  } else {
    return std::nullopt;
  }
  if (!year || !month || !day || !clock) return std::nullopt;
  return unix_seconds(*year, *month, *day, clock->hour, clock->minute, clock->second);
}

std::string format_http_date(std::int64_t seconds) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const __int128 days = floor_div(seconds, 86400);
  const std::int64_t in_day = static_cast<std::int64_t>(seconds - days * 86400);
  const base::CivilDate date = base::civil_from_days(static_cast<std::int64_t>(days));
  // 1970-01-01 was a Thursday.
  const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %lld %02d:%02d:%02d GMT", kWeekdays[weekday],
                date.day, kMonths[date.month - 1], static_cast<long long>(date.year),
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return buffer;
}

std::optional<std::int64_t> http_date_seconds(const model::HeaderList& headers) {
  for (const model::Header& h : headers)
    if (platform::ascii_iequals(h.first, "date")) return parse_http_date(h.second);
  return std::nullopt;
}

std::string shift_cookie_expires(std::string_view value, std::int64_t shift) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t semicolon = value.find(';', start);
    const std::string_view attribute = platform::trim_unicode_whitespace(value.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
    if (!first) out.append("; ");
    first = false;
    const std::size_t eq = attribute.find('=');
    const std::string_view name = eq == std::string_view::npos
                                      ? std::string_view()
                                      : platform::trim_unicode_whitespace(attribute.substr(0, eq));
    std::optional<std::int64_t> moved;
    if (eq != std::string_view::npos && platform::ascii_iequals(name, "expires"))
      moved = shifted(attribute.substr(eq + 1), shift);
    if (moved) {
      out.append(name).append("=").append(format_http_date(*moved));
    } else {
      out.append(attribute);
    }
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  return out;
}

void refresh_time_headers(model::HeaderList& headers, std::int64_t reference, std::int64_t target) {
  const std::int64_t shift = saturating_sub(target, reference);
  for (model::Header& h : headers) {
    if (platform::ascii_iequals(h.first, "date") || platform::ascii_iequals(h.first, "expires") ||
        platform::ascii_iequals(h.first, "last-modified")) {
      if (auto moved = shifted(h.second, shift)) h.second = format_http_date(*moved);
    } else if (platform::ascii_iequals(h.first, "set-cookie")) {
      h.second = shift_cookie_expires(h.second, shift);
    }
  }
}

}  // namespace brelvo::http
