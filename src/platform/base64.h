#pragma once
// The standard base64 codec (alphabet A-Z a-z 0-9 + /, "=" padding), the only
// base64 code of the program. Both calls are pure and thread-safe.
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::platform::base64 {

// The base64 text of `bytes`: 4 * ceil(n / 3) characters, "=" padded, no line
// breaks; the empty input gives the empty text. Never fails.
std::string encode(std::string_view bytes);

// The bytes of a base64 text, leniently:
//  - TAB, LF, FF, CR and space are skipped wherever they stand;
//  - the first "=" ends decoding, whatever follows it;
//  - a final group of 2 or 3 symbols gives 1 or 2 bytes, a lone symbol none;
//    leftover bits are dropped unchecked, and padding is not required.
// Any other byte before the first "=" (the URL-safe "-" and "_", vertical tab,
// bytes of 0x80 and above, ...) fails the whole decode with the fixed text
// "invalid base64 text"; callers wanting a text of their own replace it.
Result<std::string> decode(std::string_view text);

}  // namespace brelvo::platform::base64
