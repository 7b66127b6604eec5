#include "proxy/forward/flow_start.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/uuid.h"

namespace brelvo::proxy {

model::Flow base_flow(const http::RequestMeta& meta, std::string_view raw,
                      std::string connection_id) {
  model::Flow flow;
  flow.id = platform::uuid_v4();
  flow.method = meta.method;
  flow.scheme = meta.scheme;
  flow.host = meta.host;
  flow.port = meta.port;
  flow.path = meta.path;
  flow.request_headers = meta.headers;
  flow.started_at = platform::now_ms();
  flow.request_size = raw.size();
  flow.response_size = 0;
  flow.origin = "live";
  flow.connection_id = std::move(connection_id);
  return flow;
}

void capture_chunk(std::string& buffer, std::uint64_t& budget, bool& truncated,
                   std::string_view chunk) {
  if (budget == 0) {
    truncated = true;
    return;
  }
  std::uint64_t take = std::min<std::uint64_t>(budget, chunk.size());
  buffer.append(chunk.substr(0, static_cast<std::size_t>(take)));
  budget -= take;
  if (chunk.size() > take) truncated = true;
}

}  // namespace brelvo::proxy
