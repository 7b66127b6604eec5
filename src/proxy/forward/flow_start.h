#pragma once
// The start and capture helpers of a Flow. Pure: no I/O, no lock, no
// failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request_meta.h"
#include "model/flow.h"

namespace brelvo::proxy {

// A new Flow for a request: new id, the request's method, scheme, host, port,
// path and headers, startedAt now, requestSize the length of `raw`, origin
// "live", the given connection id; everything else empty.
model::Flow base_flow(const http::RequestMeta& meta, std::string_view raw,
                      std::string connection_id);

// Appends to `buffer` what `budget` allows of `chunk` and lowers the budget by
// it; sets `truncated` when bytes had to be left out, or when the budget was
// already 0 (an empty chunk included).
void capture_chunk(std::string& buffer, std::uint64_t& budget, bool& truncated,
                   std::string_view chunk);

}  // namespace brelvo::proxy
