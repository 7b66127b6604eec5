#pragma once
// The application's version, as recorded in the diagnostic log and shown to
// the user.
#include <string_view>

namespace brelvo::base {

inline constexpr std::string_view kAppVersion = "0.1.48";

}  // namespace brelvo::base
