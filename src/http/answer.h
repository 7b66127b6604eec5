#pragma once
// Whole answers the proxy writes itself. Pure functions; any thread may call
// them.
#include <string>
#include <string_view>

#include "model/flow.h"

namespace brelvo::http {

// A whole answer that ends its connection: "HTTP/1.1 {status} {reason}\r\n",
// the pairs of `headers` that `keep` passes, in order, "Content-Length: {n}",
// "Connection: close", the empty line, then `body`.
std::string closing_response(int status, std::string_view reason, const model::HeaderList& headers,
                             bool (*keep)(std::string_view name), std::string_view body);

}  // namespace brelvo::http
