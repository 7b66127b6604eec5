#include "proxy/connection/first_request.h"

#include <utility>

#include "http/request_forms.h"
#include "proxy/connection/connection.h"
#include "proxy/connection/passthrough.h"
#include "proxy/connection/request_checks.h"
#include "proxy/connection/request_read.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/request_gauge.h"
#include "proxy/exchange/self_target.h"
#include "proxy/exchange/texts.h"
#include "proxy/forward/flow_start.h"
#include "proxy/reader/http_reader.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

net::awaitable<FirstRequest> first_request(tcp::socket& client,
                                           const ConnectionContext& connection) {
  FirstRequest out;
  const ReadLimits first_limits = request_limits(false);
  auto first = co_await read_message_timed(client, true, std::string(), first_limits);
  if (!first) {
    ReadError error = std::move(first).take_error();
    if (!error.partial.empty()) {
      std::string text = co_await record_stalled_request(error, nullptr, connection);
      out.end = Error{std::move(text)};
    } else {
      out.end = Error{std::move(error.text)};
    }
    co_return out;
  }
  if (first->bytes.empty()) co_return out;
  // Counted until its flow is stored; a tunnel's requests count each on
  // their own, and a passed-through tunnel, a relay, not at all.
  RequestGauge::Entry under_way = RequestGauge::process().enter();
  if (first->invalid) {
    std::string text = co_await refuse_invalid(client, *first, nullptr, connection);
    out.end = Error{std::move(text)};
    co_return out;
  }
  std::string body = http::request_body_data(first->bytes, *first->head, std::move(first->body));
  auto meta = http::request_meta(std::move(*first->head), std::move(body));
  std::optional<std::string> refusal;
  if (!meta)
    refusal = meta.error();
  else
    refusal = check_request(meta->request.head, *meta, false);
  if (refusal) {
    std::optional<http::RequestMeta> seen = meta_of_refused(first->bytes, nullptr);
    std::string text = co_await refuse(client, first->bytes, std::move(seen), connection, 400,
                                       kInvalidRequestCategory, *refusal);
    out.end = Error{std::move(text)};
    co_return out;
  }
  meta->wire_target = wire_target_of(meta->request.head, *meta, false);

  if (meta->method != "CONNECT") {
    // One request per plain connection: whatever follows it is never read
    // (bytes behind an upgrade request are the WebSocket's first frames).
    const ExchangeOptions options{true, &first->leftover, &under_way};
    auto outcome = co_await process_http(client, std::move(first->bytes), std::move(meta).value(),
                                         connection, options);
    if (outcome.kind == RequestOutcome::Kind::Failed) out.end = Error{std::move(outcome.error)};
    co_return out;
  }

  if (targets_this_proxy(meta->host, meta->port, connection.listen_port)) {
    std::optional<http::RequestMeta> seen = *meta;
    std::string text = co_await refuse(client, first->bytes, std::move(seen), connection, 508,
                                       kLoopCategory, kLoopText);
    out.end = Error{std::move(text)};
    co_return out;
  }
  model::Flow flow = base_flow(*meta, first->bytes, connection.connection_id);
  if (connection.store->passthrough_for(meta->host)) {
    under_way.leave();
    out.end = co_await passthrough(client, std::move(flow), *meta, std::move(first->leftover),
                                   connection);
    co_return out;
  }
  out.tunnel_flow = std::move(flow);
  out.tunnel.host = std::move(meta->host);
  out.tunnel.port = meta->port;
  out.early = std::move(first->leftover);
  co_return out;
}

}  // namespace brelvo::proxy
