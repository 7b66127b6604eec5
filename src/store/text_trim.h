#pragma once
// Trimming of Unicode white space (the White_Space property) in UTF-8 text.
#include <string_view>

namespace brelvo::store {

// `text` without the white-space characters at both ends. Bytes that are not
// white space (invalid UTF-8 included) are kept.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace brelvo::store
