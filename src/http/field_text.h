#pragma once
// Byte tests of the texts that go into a message head: a method, a header
// name or value that holds CR, LF or NUL would end its line early and let the
// text add header lines or a second message. Used where such texts come from
// outside (typed by the user, read from a file, stored) and by the writer of
// every message (http/messages.h). Pure functions; safe from any thread.
#include <string_view>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::http {

// True when `s` holds CR, LF or NUL.
bool has_line_break_or_nul(std::string_view s);

// True when `s` is a token: one or more of the characters a field name or
// a method may hold (ALPHA, DIGIT and !#$%&'*+-.^_`|~).
bool is_token(std::string_view s);

// Each returns a fixed error text naming the field:
//   "HTTP method must not contain CR, LF or NUL"
//   "header name must not contain CR, LF or NUL"
//   "header value of \"{name}\" must not contain CR, LF or NUL"
// check_header_texts stops at the first pair that fails.
Result<> check_method_text(std::string_view method);
Result<> check_header_text(std::string_view name, std::string_view value);
Result<> check_header_texts(const model::HeaderList& headers);

}  // namespace brelvo::http
