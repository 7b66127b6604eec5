#include "proxy/forward/compose_send.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>

#include "base/mono_clock.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "platform/uuid.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/reader/http_reader.h"
#include "proxy/upstream/proxy_io.h"
#include "proxy/upstream/upstream_connect.h"
#include "rules/compose.h"
#include "rules/user_text.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

// The flow before anything is sent.
model::Flow composed_flow(const model::ComposeRequest& request,
                          const rules::compose::ComposedRequest& composed) {
  model::Flow flow;
  flow.id = platform::uuid_v4();
  flow.method = rules::to_upper_unicode(platform::trim_unicode_whitespace(request.method));
  flow.scheme = composed.tls ? "https" : "http";
  flow.host = composed.host;
  flow.port = composed.port;
  flow.path = composed.target;
  flow.started_at = platform::now_ms();
  flow.request_size = composed.bytes.size();
  flow.request_headers = request.headers;
  flow.request_body = request.body;
  flow.origin = "compose";
  flow.response_size = 0;
  return flow;
}

// The text of a failed write; a write that accepted no bytes has its own.
std::string write_error_text(const ErrorCode& ec) {
  if (ec == make_error_code(IoError::WriteZero)) return "write zero";
  return io_error_text(ec);
}

// Stores the flow and answers it, or the store's error.
net::awaitable<Result<model::Flow>> stored(store::Store& store, model::Flow flow) {
  if (auto added = co_await store_flow(store, flow); !added)
    co_return std::move(added).take_error();
  co_return std::move(flow);
}

}  // namespace

net::awaitable<Result<model::Flow>> compose_send(std::shared_ptr<store::Store> store,
                                                 model::ComposeRequest request) {
  auto built = rules::compose::build_request(request);
  if (!built) co_return std::move(built).take_error();
  const rules::compose::ComposedRequest composed = std::move(built).value();
  model::Flow flow = composed_flow(request, composed);
  const base::MonoClock::time_point start = base::MonoClock::now();

  auto connected = co_await connect_stream_measured(composed.host, composed.port, composed.tls);
  if (!connected) {
    flow.error = connected.error();
    flow.duration_ms = base::elapsed_ms(start);
    co_return co_await stored(*store, std::move(flow));
  }
  // Dropped at the end of this call, whatever the outcome: the connection
  // closes with it.
  UpstreamConnection upstream = std::move(connected).value();

  // ProxyIo buffers nothing, so a written request needs no flush.
  const WriteOutcome written = co_await write_whole(*upstream.io, net::buffer(composed.bytes));
  if (written.ec) {
    flow.error = write_error_text(written.ec);
    flow.duration_ms = base::elapsed_ms(start);
    co_return co_await stored(*store, std::move(flow));
  }

  const base::MonoClock::time_point sent = base::MonoClock::now();
  const ReadLimits limits;
  const bool head_request = flow.method == "HEAD";
  auto read = co_await read_response_timed(*upstream.io, sent, limits, head_request);
  if (!read) {
    flow.error = read.error().text;
    flow.duration_ms = base::elapsed_ms(start);
    co_return co_await stored(*store, std::move(flow));
  }
  upstream.io.reset();

  const TimedResponse& response = read.value();
  if (response.response) {
    fill_static(flow, *response.response, base::elapsed_ms(start), response.bytes.size());
  } else {
    flow.duration_ms = base::elapsed_ms(start);
    flow.response_size = response.bytes.size();
  }
  if (head_request || flow.status == 204 || flow.status == 304) {
    flow.response_body.clear();
    flow.response_body_base64.clear();
  }
  model::Timing timing = upstream.timing;
  timing.ttfb_ms = response.ttfb_ms;
  timing.download_ms = response.download_ms;
  flow.timing = timing;
  co_return co_await stored(*store, std::move(flow));
}

}  // namespace brelvo::proxy
