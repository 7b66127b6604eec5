#pragma once
// The date-time texts of HAR entries ("2024-01-02T03:04:05.123Z"), in the
// proleptic Gregorian calendar (base/civil_date.h). Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo::har {

// Milliseconds since the Unix epoch as UTC text,
// "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z"; times before 1970 keep a
// non-negative time of day (-1 is 1969-12-31T23:59:59.999Z).
std::string iso_from_ms(std::int64_t ms);

// Reads a start time leniently, by byte positions in the text trimmed of
// Unicode white space: "YYYY-MM-DD" then "T", "t" or a space, "hh:mm:ss",
// an optional fraction (".", 1+ digits, only the first three count, not
// rounded), then the end, "Z"/"z", or an offset "+hh:mm", "+hhmm" (or "-");
// anything after the zone is ignored. Every number is a signed field (an
// optional sign and digits) and none is range-checked. Nothing when the text
// does not follow this form.
std::optional<std::int64_t> ms_from_iso(std::string_view text);

}  // namespace brelvo::har
