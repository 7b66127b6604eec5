#pragma once
// Requests and responses as the proxy carries them between reading and
// writing: the head the message parser made (fields as received) and the
// body's data (without transfer coding). Rules, breakpoints and local
// answers read and edit these values; the bytes are written once, when the
// message is sent. Pure functions; any thread may call them.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/message_parser.h"

namespace brelvo::http {

// One request: `head.method`, `head.target`, `head.version`, `head.fields`.
struct Request {
  Head head;
  std::string body;  // the data, de-chunked when it came chunked
  bool operator==(const Request&) const = default;
};

// One response: `head.status`, `head.reason`, `head.version`, `head.fields`;
// `head.framing` None for an answer that has no body (to a HEAD request;
// 1xx, 204, 304).
struct Response {
  Head head;
  std::string body;  // the data, de-chunked when it came chunked
  bool operator==(const Response&) const = default;
};

// True when the fields frame the body as chunked: the last coding of the
// last Transfer-Encoding field is "chunked" (ASCII case-insensitive).
bool fields_say_chunked(const std::vector<Field>& fields);

// Every field named `name` (ASCII case-insensitive) removed.
void remove_fields(std::vector<Field>& fields, std::string_view name);

// The first field named `name` (ASCII case-insensitive) given `value`, or a
// field "name: value" appended when there is none.
void set_field(std::vector<Field>& fields, std::string_view name, std::string_view value);

// Whether the message can be written without changing its lines: the
// method, the target, the reason phrase and every field name and value must
// hold no CR, LF or NUL (such a text from a stored record, a file or an edit
// would end its line early and add header lines or a second message). The
// first text that fails gives one of:
//   "HTTP method must not contain CR, LF or NUL"
//   "request target must not contain CR, LF or NUL"
//   "reason phrase must not contain CR, LF or NUL"
//   "header name must not contain CR, LF or NUL"
//   "header value of \"{name}\" must not contain CR, LF or NUL"
// A head the message parser made always passes.
Result<> check_writable(const Request& request);
Result<> check_writable(const Response& response);

// The bytes of the message as sent: the start line ("{method} {target}
// HTTP/1.{v}" or "HTTP/1.{v} {status} {reason}"), the fields as they are,
// the blank line, then the body. A body is written as one chunk and the
// last chunk when the fields say chunked, else as it is; a message whose
// framing is None and whose body is empty ends at its blank line. The
// fields are written as the value holds them: the caller keeps them and the
// body in agreement (Content-Length, Transfer-Encoding). A message that
// check_writable refuses is not written: its error comes back instead.
Result<std::string> to_bytes(const Request& request);
Result<std::string> to_bytes(const Response& response);

// The head alone as to_bytes() writes it, the blank line included, or
// check_writable's error.
Result<std::string> head_bytes(const Response& response);

// The bytes of a chunked response whose body the sender's close cut short,
// for a receiver that is to see it cut short too: the head, the data that
// came as one chunk (none when there is none), and no last chunk; or
// check_writable's error.
Result<std::string> cut_chunked_bytes(const Response& response);

}  // namespace brelvo::http
