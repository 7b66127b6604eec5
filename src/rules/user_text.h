#pragma once
// Text helpers for what the user types into the breakpoint editor and the
// composer: Unicode trimming and upper-casing, lossy UTF-8 decoding of
// captured bodies, and the check that keeps typed header fields from
// breaking the HTTP framing. Pure functions; safe from any thread.
#include <string>
#include <string_view>

#include "model/flow.h"
#include "model/result.h"

namespace brelvo::rules {

// `text` without the Unicode White_Space characters at both ends. Invalid
// UTF-8 at an end stops the trimming there.
std::string_view trim_unicode(std::string_view text);

// Full Unicode upper-casing, independent of any locale ("straße" becomes
// "STRASSE"). Invalid UTF-8 sequences come back as U+FFFD.
std::string to_upper_unicode(std::string_view text);

// `bytes` as UTF-8 text: every maximal ill-formed subsequence is replaced by
// one U+FFFD, as the WHATWG decoder does. Valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Typed methods, header names and header values must not contain CR, LF or
// NUL: they would end the line early and let the text inject header lines or
// a second request. Each returns a fixed error text naming the field:
//   "HTTP method must not contain CR, LF or NUL"
//   "header name must not contain CR, LF or NUL"
//   "header value of \"{name}\" must not contain CR, LF or NUL"
Result<> check_method_text(std::string_view method);
Result<> check_header_texts(const model::HeaderList& headers);

}  // namespace brelvo::rules
