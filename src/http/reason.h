#pragma once
// Reason phrases of status lines. Pure functions; any thread may call them.
#include <cstdint>
#include <string>
#include <string_view>

namespace brelvo::http {

// The phrase of the 27 codes of the phrase table, else the empty text.
std::string_view status_reason(std::uint16_t status);

// The reason phrase of a response's status line: the text after the second
// single space, trimmed; empty when there is none.
std::string reason_phrase(std::string_view response);

}  // namespace brelvo::http
