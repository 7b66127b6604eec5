#pragma once
// Case mapping for what the user types into the breakpoint editor and the
// composer (the checks of those texts are in http/field_text.h). Pure
// functions; safe from any thread.
#include <string>
#include <string_view>

namespace brelvo::rules {

// Full Unicode upper-casing, independent of any locale ("straße" becomes
// "STRASSE"). Invalid UTF-8 sequences come back as U+FFFD.
std::string to_upper_unicode(std::string_view text);

}  // namespace brelvo::rules
