#pragma once
// Edits of raw HTTP/1.1 messages for rewrite rules, and the answer of a mock
// rule. Raw messages are a first line, header lines, an empty line and a
// body, with CR LF line ends; the head is everything before the first
// CR LF CR LF. All functions are pure, thread-safe and never fail.
//
// User-typed header names and values (setHeaders, responseSetHeaders, mock
// headers) that hold CR, LF or NUL are dropped: written out they would split
// the header line and smuggle headers or a body into the message. Mock
// headers whose name is empty or not a token (http::is_token) are dropped
// too.
#include <string>
#include <string_view>

#include "http/messages.h"
#include "model/flow.h"
#include "rules/configs.h"

namespace brelvo::rules {

// The request side of `config` applied to the request value: removeHeaders
// dropped (ASCII case-insensitive, entries not trimmed), each setHeaders pair
// given to the first field of that name or appended, and with `body`
// present the body replaced, its Content-Length and Transfer-Encoding fields
// dropped and "Content-Length: {n}" appended. Fields and the body keep their
// bytes as received.
void apply_rewrite(http::Request& request, const RewriteConfig& config);

// The same for the response side.
void apply_rewrite_response(http::Response& response, const RewriteConfig& config);

// The complete answer of a mock rule (http::answer): the status with the
// phrase of http::status_reason(status, http::Reasons::Core) (empty for
// other codes), a default Content-Type unless one is configured, the
// configured headers except Content-Length, then Content-Length,
// "Connection: close" and the body.
http::Response mock_response(const MockConfig& config);

}  // namespace brelvo::rules
