#pragma once
// Reason phrases of status lines: the one phrase table and the phrase of a
// received status line. Pure functions; any thread may call them.
#include <cstdint>
#include <string>
#include <string_view>

namespace brelvo::http {

// Which codes of the phrase table a lookup names.
enum class Reasons {
  All,   // all 27 codes
  Core,  // the 17 codes a mock rule's answer names; the other 10 get no phrase
};

// The phrase of `status` in the phrase table, or the empty text for a code
// that is not there (or not in `set`).
std::string_view status_reason(std::uint16_t status, Reasons set = Reasons::All);

}  // namespace brelvo::http
