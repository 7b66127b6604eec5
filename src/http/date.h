#pragma once
// HTTP dates (IMF-fixdate, the obsolete RFC 850 form and the asctime form)
// and the shift of a replayed response's time headers to the present.
// Times are signed 64-bit seconds since 1970-01-01 00:00:00 UTC in the
// proleptic Gregorian calendar, without leap seconds. Every computation is
// overflow-checked: a date whose value does not fit is "not a date".
// All functions are pure and thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/flow.h"

namespace brelvo::http {

struct Clock {
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  bool operator==(const Clock&) const = default;
};

// Seconds of an HTTP date in any of the three forms (commas, weekday names
// and GMT/UTC tokens are ignored), or nothing.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// The IMF-fixdate text, e.g. "Sun, 06 Nov 1994 08:49:37 GMT". Any value works.
std::string format_http_date(std::int64_t seconds);

// The date of the first header named "date" (ASCII case-insensitive), or
// nothing when there is none or it does not parse.
std::optional<std::int64_t> http_date_seconds(const model::HeaderList& headers);

// Moves every Date, Expires and Last-Modified value, and the Expires
// attribute of every Set-Cookie value, by `target - reference` seconds
// (saturating). Values that do not parse, or whose move would not fit, stay.
void refresh_time_headers(model::HeaderList& headers, std::int64_t reference, std::int64_t target);

// The Set-Cookie value with its Expires attribute moved by `shift`; the
// attributes come back trimmed and joined with "; ".
std::string shift_cookie_expires(std::string_view value, std::int64_t shift);

// Signed decimal (one optional "+" or "-"), white space around allowed.
std::optional<std::int64_t> parse_int(std::string_view text);
// "HH:MM" or "HH:MM:SS" (a second that does not parse counts as 0).
std::optional<Clock> parse_clock(std::string_view text);
// 1 to 12 from the first three letters of an English month name.
std::optional<std::int64_t> month_number(std::string_view text);
// The seconds of a civil date and time; nothing when a field is out of range
// (the day is not checked against the month) or the result does not fit.
std::optional<std::int64_t> unix_seconds(std::int64_t year, std::int64_t month, std::int64_t day,
                                         std::int64_t hour, std::int64_t minute,
                                         std::int64_t second);

}  // namespace brelvo::http
