#pragma once
// Whole answers the proxy writes itself (blocked requests, mock and Map Local
// answers, replays, refusals): one builder for all of them. Pure functions;
// any thread may call them.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/flow.h"

namespace brelvo::http {

// Picks the headers of `headers` that go into an answer; null keeps all.
using HeaderFilter = bool (*)(std::string_view name);

// A whole answer after which the connection ends:
// "HTTP/1.1 {status} {reason}\r\n", the pairs of `headers` that `keep`
// passes, in order, "Content-Length: {n}", "Connection: close", the empty
// line, then `body`. The pairs are written as they are: the caller drops the
// ones that must not go out.
std::string answer(std::uint16_t status, std::string_view reason, const model::HeaderList& headers,
                   std::string_view body, HeaderFilter keep = nullptr);

// The phrase of the proxy's plain answers: "OK" for 200, "Error" for every
// other status.
std::string_view plain_reason(std::uint16_t status);

// A plain answer: answer() with plain_reason(status) and the one header
// "Content-Type: {content_type}".
std::string plain_answer(std::uint16_t status, std::string_view content_type,
                         std::string_view body);

}  // namespace brelvo::http
