#pragma once
// The lenient reading of a raw HTTP/1.x message's text, for what the message
// parser refused: the bytes of one request or response as read from a peer.
// The head ends at the first CR LF CR LF; the body is every byte after those
// four bytes; the start line is the head's first line.
//
// Every parser here reads the bytes as UTF-8 in lossy mode (each ill-formed
// sequence becomes U+FFFD). Lines are split at LF, a CR right before the LF
// going with it; a last line without LF stays whole (a trailing CR included).
// Header names keep the case they were received in and compare ASCII
// case-insensitively. Pure functions without state: any thread may call them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/flow.h"

namespace brelvo::http {

// The part of `raw` that can hold header lines: up to and including the first
// CR LF CR LF (the empty line in it ends every header list), or all of it.
// A view into `raw`.
std::string_view head_section(std::string_view raw);

// The lines of `text` as described above; the empty text has no line, "\n"
// has one empty line. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The header list of exactly these lines, in order: stops at the first empty
// line (a line of blanks is not empty), skips lines without a colon, splits
// the others at their first colon and trims the name and the value of
// Unicode White_Space. Names are not validated; both parts may be empty.
model::HeaderList parse_header_lines(std::span<const std::string_view> lines);

// The header list of a raw message or of a head alone: the lines after the
// start line, as parse_header_lines reads them. Only the head is decoded.
model::HeaderList parse_headers(std::string_view raw);

// The data of a chunked body, or none when the framing is broken: a size line
// (up to CR LF; its text before the first ";", valid UTF-8, trimmed and read
// as hexadecimal with an optional "+") that does not read, a chunk whose data and
// the two bytes after it do not fit, or no chunk of size 0 before the bytes
// run out. The two bytes after each chunk's data are skipped unchecked;
// whatever follows the size-0 chunk (trailer fields, more bytes) is ignored.
std::optional<std::string> dechunk(std::string_view chunked);

// The body of a raw message: the bytes after the head, de-chunked when some
// "transfer-encoding" header's value, lower-cased, contains "chunked" and
// the framing reads (else the bytes unchanged). Content-Length is not
// consulted. Empty when there is no CR LF CR LF.
std::string body_bytes(std::string_view raw);

// Stores the body of `raw` into the flow: into request_body and
// request_body_base64 when `request`, else into response_body and
// response_body_base64, as set_body_data (http/flow_fields.h) stores data.
// The other side is not touched.
void set_body(model::Flow& flow, bool request, std::string_view raw);

}  // namespace brelvo::http
