#pragma once
// The WebSocket branch of forwarding, from the moment the upgrade request
// (proxy/websocket_upgrade.h) has been sent upstream: read the server's
// handshake answer, relay it to the client, record the exchange once as a
// Flow, and for a 101 answer relay the connection with message capture
// (proxy/websocket_relay.h). Runs in the connection's task.
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "model/flow.h"
#include "model/result.h"
#include "proxy/failure.h"
#include "proxy/millis.h"
#include "proxy/network.h"
#include "proxy/proxy_io.h"
#include "proxy/websocket_deflate.h"
#include "proxy/websocket_relay.h"
#include "proxy/websocket_upgrade.h"
#include "store/store.h"
#include "store/store_await.h"

namespace brelvo::proxy {

// Carries the exchange on after the upgrade request went upstream.
//  - A handshake read that fails stores `flow` as failed (the upstream-read
//    categories, durationMs from `start`) and returns that flow error text;
//    the client gets nothing.
//  - The answer head goes to the client (through `download` when set), then
//    the early server bytes, then a flush; a write failure returns its text
//    and stores nothing.
//  - `flow` is then completed (status, durationMs, the connection's dnsMs,
//    connectMs and tlsMs, responseSize, responseHeaders, websocket, and the
//    scheme "ws"/"wss" for a 101) and stored once with Store::add_flow; a
//    store failure returns its text and nothing is relayed.
//  - A 101 answer is then relayed with relay_websocket, whose failure is
//    the result; otherwise the result says whether the connection was
//    upgraded (true: it was relayed to its end and carries nothing more;
//    false: an ordinary answer, after which a tunnel may go on).
// `early_client` holds bytes the client sent after its upgrade request.
template <class Client>
boost::asio::awaitable<Result<bool>> websocket_exchange(Client& client, ProxyIo& upstream,
                                                    const model::Timing& connection_timing,
                                                    model::Flow flow, MonoClock::time_point start,
                                                    std::string early_client, store::Store& store,
                                                    TokenBucket* upload, TokenBucket* download) {
  auto answer = co_await read_upgrade_response(upstream);
  if (!answer) {
    co_return Error{record_failed_flow(store, flow, start, classify_upstream_read(answer.error()),
                                       answer.error())};
  }
  if (download) {
    auto sent = co_await network::copy_limited(answer->head, client, *download);
    if (!sent) co_return Error{sent.error()};
  } else {
    const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(answer->head));
    if (wrote.ec) co_return Error{websocket_relay::error_text(wrote.ec)};
  }
  if (!answer->early.empty()) {
    const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(answer->early));
    if (wrote.ec) co_return Error{websocket_relay::error_text(wrote.ec)};
  }
  if (const ErrorCode ec = co_await flush_stream(client)) {
    co_return Error{websocket_relay::error_text(ec)};
  }

  fill_upgrade_flow(flow, answer->head);
  flow.duration_ms = elapsed_ms(start);
  model::Timing timing;
  timing.dns_ms = connection_timing.dns_ms;
  timing.connect_ms = connection_timing.connect_ms;
  timing.tls_ms = connection_timing.tls_ms;
  flow.timing = timing;
  if (auto stored = co_await store::add_flow_awaitable(store, flow); !stored)
    co_return Error{stored.error()};
  if (!flow.websocket) co_return false;

  auto relayed = co_await relay_websocket(client, upstream, std::move(early_client),
                                          std::move(answer->early), flow.id, store, upload,
                                          download,
                                          websocket::negotiated_deflate(flow.response_headers));
  if (!relayed) co_return Error{relayed.error()};
  co_return true;
}

}  // namespace brelvo::proxy
