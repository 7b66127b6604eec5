#pragma once
// Checks and case mapping for what the user types into the breakpoint editor
// and the composer. Pure functions; safe from any thread.
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::rules {

// Full Unicode upper-casing, independent of any locale ("straße" becomes
// "STRASSE"). Invalid UTF-8 sequences come back as U+FFFD.
std::string to_upper_unicode(std::string_view text);

// Typed methods, header names and header values must not contain CR, LF or
// NUL: they would end the line early and let the text inject header lines or
// a second request. Each returns a fixed error text naming the field:
//   "HTTP method must not contain CR, LF or NUL"
//   "header name must not contain CR, LF or NUL"
//   "header value of \"{name}\" must not contain CR, LF or NUL"
Result<> check_method_text(std::string_view method);
Result<> check_header_texts(const model::HeaderList& headers);

}  // namespace brelvo::rules
