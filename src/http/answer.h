#pragma once
// Whole answers the proxy writes itself (blocked requests, mock and Map Local
// answers, replays, refusals): one builder for all of them. The answers are
// values; to_bytes() writes them. Pure functions; any thread may call them.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/messages.h"
#include "model/flow.h"

namespace brelvo::http {

// Picks the headers of `headers` that go into an answer; null keeps all.
using HeaderFilter = bool (*)(std::string_view name);

// A whole answer after which the connection ends: HTTP/1.1, `status` and
// `reason`, the pairs of `headers` that `keep` passes as fields, in order,
// then "Content-Length: {n}" and "Connection: close", and `body` framed by
// that length. to_bytes() writes it "HTTP/1.1 {status} {reason}\r\n", each
// field "{name}: {value}\r\n", the empty line and the body. The pairs are
// taken as they are: the caller drops the ones that must not go out.
Response answer(std::uint16_t status, std::string_view reason, const model::HeaderList& headers,
                std::string body, HeaderFilter keep = nullptr);

// The phrase of the proxy's plain answers: "OK" for 200, "Error" for every
// other status.
std::string_view plain_reason(std::uint16_t status);

// A plain answer: answer() with plain_reason(status) and the one header
// "Content-Type: {content_type}".
Response plain_answer(std::uint16_t status, std::string_view content_type, std::string body);

}  // namespace brelvo::http
