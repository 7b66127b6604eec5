#pragma once
// Text from outside (tool output, file contents, paths) that must become
// valid UTF-8 before it reaches JSON or the user.
#include <string>
#include <string_view>

namespace brelvo::platform {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal invalid subpart (the usual "lossy" decoding).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace brelvo::platform
