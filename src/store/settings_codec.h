#pragma once
// The text forms of the settings rows: flags are "true" / "false", domain
// lists are compact JSON arrays of strings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo::store {

inline const char* flag_text(bool value) { return value ? "true" : "false"; }

// A JSON array of strings, optionally surrounded by JSON white space; none for
// anything else (another JSON value, a non-string element, trailing text,
// invalid UTF-8).
std::optional<std::vector<std::string>> decode_domain_list(std::string_view text);

// The compact JSON array of the strings, in order (the records' writer).
// Never fails: bytes that are not valid UTF-8 are written as U+FFFD.
std::string encode_domain_list(const std::vector<std::string>& domains);

}  // namespace brelvo::store
