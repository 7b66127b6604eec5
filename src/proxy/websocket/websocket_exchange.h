#pragma once
// The WebSocket branch of forwarding, from the moment the upgrade request
// (proxy/websocket_upgrade.h) has been sent upstream: read the server's
// handshake answer, relay it to the client, record the exchange once as a
// Flow, and for a 101 answer relay the connection with message capture
// (proxy/websocket_relay.h). Runs in the connection's task.
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/mono_clock.h"
#include "base/result.h"
#include "http/head_edit.h"
#include "model/flow.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/network.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/upstream/proxy_io.h"
#include "proxy/websocket/websocket_deflate.h"
#include "proxy/websocket/websocket_relay.h"
#include "proxy/websocket/websocket_upgrade.h"
#include "store/store.h"

namespace brelvo::proxy {

// How a WebSocket exchange ended, when it did not fail.
enum class UpgradeEnd {
  Upgraded,        // relayed to its end; the connection carries nothing more
  Answered,        // an ordinary answer, after which a tunnel may go on
  AnsweredClosed,  // an ordinary answer delimited by the server's close
};

// The upstream side of a WebSocket exchange: the connection its upgrade
// request went out on, and the pacing of a network rule in each direction
// (null when none applies).
struct WebSocketUpstream {
  ProxyIo& io;
  const model::Timing& timing;  // the connection's: dnsMs, connectMs, tlsMs
  TokenBucket* upload = nullptr;
  TokenBucket* download = nullptr;
};

// Carries the exchange on after the upgrade request went upstream, storing
// the exchange's flow in the exchange's store.
//  - A handshake read that fails stores the flow as failed (the upstream-read
//    categories, durationMs from the exchange's start) and returns that flow
//    error text;
//    the client gets nothing. An answer the parser refuses is answered 502
//    and stored with the category "upstream-response-invalid".
//  - 1xx heads before the answer go to the client first; then the answer
//    head (through the download pacing when set), then the early server
//    bytes; a write failure returns its text and stores nothing. An answer
//    that is not a 101 is relayed as http::relay_to_client makes it: closing
//    when the exchange's client closes after it or when the server's close
//    ends it, else going on.
//  - The flow is then completed (status, durationMs, the connection's dnsMs,
//    connectMs and tlsMs, responseSize, responseHeaders, websocket, and the
//    scheme "ws"/"wss" for a 101) and stored once with store_flow; a
//    store failure returns its text and nothing is relayed.
//  - A 101 answer is then relayed with relay_websocket, whose failure is
//    the result.
// `early_client` holds bytes the client sent after its upgrade request.
template <class Client>
boost::asio::awaitable<Result<UpgradeEnd>> websocket_exchange(Client& client, Exchange& exchange,
                                                              WebSocketUpstream upstream_side,
                                                              std::string early_client) {
  ProxyIo& upstream = upstream_side.io;
  TokenBucket* const download = upstream_side.download;
  model::Flow& flow = exchange.flow;
  const base::MonoClock::time_point start = exchange.start;
  store::Store& store = *exchange.context.store;
  auto answer = co_await read_upgrade_response(upstream);
  if (!answer) {
    if (answer.error().kind == ReadFailure::Invalid) {
      RequestOutcome refused = co_await refuse_answer(client, exchange, answer.error().text, false);
      co_return Error{std::move(refused.error)};
    }
    RequestOutcome failed = co_await fail_exchange(exchange, upstream_read_category(answer.error()),
                                                   answer.error().text);
    co_return Error{std::move(failed.error)};
  }
  if (!answer->interim.empty()) {
    const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(answer->interim));
    if (wrote.ec) co_return Error{websocket_relay::error_text(wrote.ec)};
  }
  http::Response& response = answer->response;
  const http::Head server_head = response.head;  // the flow keeps the server's head
  // An ordinary answer (its head and body) speaks of the client's
  // connection, which ends after it when the client asked so or when the
  // server's close ends it; a body the close cut short goes on cut short.
  if (response.head.status != 101)
    http::relay_to_client(response.head, exchange.context.client_closes || answer->closed
                                             ? http::ClientConnection::Closes
                                             : http::ClientConnection::GoesOn);
  auto written = answer->cut ? http::cut_chunked_bytes(response) : http::to_bytes(response);
  if (!written) {
    // Only a head the parser made comes here, which is always writable; a
    // refusal sends nothing and fails the exchange as an invalid answer.
    RequestOutcome refused = co_await refuse_answer(client, exchange, written.error(), false);
    co_return Error{std::move(refused.error)};
  }
  const std::string& head_out = *written;
  if (download) {
    auto sent = co_await network::copy_limited(head_out, client, *download);
    if (!sent) co_return Error{sent.error()};
  } else {
    const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(head_out));
    if (wrote.ec) co_return Error{websocket_relay::error_text(wrote.ec)};
  }
  if (!answer->early.empty()) {
    const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(answer->early));
    if (wrote.ec) co_return Error{websocket_relay::error_text(wrote.ec)};
  }

  fill_upgrade_flow(flow, server_head, answer->size);
  flow.duration_ms = base::elapsed_ms(start);
  model::Timing timing;
  timing.dns_ms = upstream_side.timing.dns_ms;
  timing.connect_ms = upstream_side.timing.connect_ms;
  timing.tls_ms = upstream_side.timing.tls_ms;
  flow.timing = timing;
  if (auto stored = co_await store_flow(store, flow); !stored) co_return Error{stored.error()};
  if (!flow.websocket) co_return answer->closed ? UpgradeEnd::AnsweredClosed : UpgradeEnd::Answered;
  // The relay may last for hours: a clean stop does not wait for it.
  if (exchange.context.under_way) exchange.context.under_way->leave();

  auto relayed = co_await relay_websocket(
      client, upstream, std::move(early_client), std::move(answer->early), flow.id, store,
      upstream_side.upload, download, websocket::negotiated_deflate(flow.response_headers));
  if (!relayed) co_return Error{relayed.error()};
  co_return UpgradeEnd::Upgraded;
}

}  // namespace brelvo::proxy
