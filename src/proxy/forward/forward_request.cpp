// Forwarding, request stage: from the client's request to the request
// written upstream.
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/answer.h"
#include "http/request_forms.h"
#include "proxy/exchange/failure.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/self_target.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/exchange/texts.h"
#include "proxy/forward/breakpoint_convert.h"
#include "proxy/forward/forward.h"
#include "proxy/forward/forward_stages.h"
#include "proxy/websocket/websocket_exchange.h"
#include "proxy/websocket/websocket_upgrade.h"
#include "rules/breakpoint_queue.h"
#include "rules/decision.h"
#include "rules/map_local.h"
#include "rules/pattern.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

net::awaitable<void> sleep_ms(std::uint64_t ms) {
  net::steady_timer timer(co_await net::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(net::as_tuple(net::use_awaitable));
}

model::RuleHit no_caching_hit() {
  return model::RuleHit{"__brelvo_no_caching__", "No Caching", "builtin", "no_caching"};
}

}  // namespace

// Rare roads below call their coroutine in a statement of its own before
// awaiting it: g++ keeps a full expression's temporaries in this frame when
// it holds a co_await, and the frame lasts as long as each request.
template <class Client>
net::awaitable<RequestOutcome> forward(Client& client, Exchange& ex, ForwardTarget target) {
  Forwarding fwd;
  fwd.target = std::move(target);
  store::Store& store = *ex.context.store;
  const http::RequestMeta& meta = ex.meta;
  const bool upgrade = is_websocket_upgrade(meta.headers);

  // Upstream form. An upgrade keeps its own headers, and whatever the client
  // sent after its head waits until the server has agreed.
  const std::string authority_text =
      http::authority(fwd.target.host, fwd.target.port, fwd.target.tls ? "https" : "http");
  std::string early_client;
  http::Request request;
  if (upgrade) {
    // Frames the client sent along with its upgrade request.
    if (ex.context.early) early_client = std::exchange(*ex.context.early, std::string());
    request =
        rewrite_upgrade_request(meta.request.head, meta.method, fwd.target.path, authority_text);
  } else {
    request = rewrite_request(meta, meta.method, fwd.target.path, authority_text);
  }

  rewrite_request_side(ex, request);

  // Request breakpoint.
  if (!upgrade && ex.rules.request_breakpoint) {
    rules::breakpoint::BreakpointMessage message;
    message.headers = meta.headers;
    // The original bytes travel with the message, so a request continued
    // without a body edit sends the body exactly as the client sent it.
    message.set_body_bytes(meta.request.body);
    auto pausing = pause_at(client, ex, rules::breakpoint::Stage::Request, std::move(message));
    Pause pause = co_await std::move(pausing);
    if (pause.outcome == rules::breakpoint::WaitOutcome::Abort) {
      ex.flow.error = std::string(kRequestAbortError);
      auto answering = answer_locally(
          client, ex, http::plain_answer(403, "text/plain", std::string(kRequestAbortBody)));
      co_return co_await std::move(answering);
    }
    if (pause.outcome == rules::breakpoint::WaitOutcome::Continue && pause.left) {
      auto rebuilt = build_breakpoint_request(*pause.left);
      if (!rebuilt) {
        ex.flow.error = rebuilt.error();
        auto answering = answer_locally(
            client, ex,
            http::plain_answer(500, "text/plain", "Brelvo Breakpoint error: " + rebuilt.error()));
        co_return co_await std::move(answering);
      }
      request = std::move(rebuilt->request);
      fwd.target = ForwardTarget{std::move(rebuilt->host), std::move(rebuilt->target),
                                 rebuilt->port, rebuilt->tls};
      if (pause.left->edited) fwd.edited_request = std::move(pause.left);
    }
  }

  // No caching.
  if (!upgrade && store.no_caching_for(meta.host)) {
    request = http::no_cache_request(std::move(request));
    ex.flow.rule_hits.push_back(no_caching_hit());
  }

  co_await rewrite_delay(ex);

  // Network rule.
  std::optional<network::NetworkMatch> network;
  if (ex.rules.network) network = network::network_of(*ex.rules.network);
  if (network) {
    const auto cut = network->config.disconnect_kind();
    ex.flow.rule_hits.push_back(rules::hit(network->rule, cut ? "disconnect" : "throttled"));
    if (network->config.delay_ms > 0) co_await sleep_ms(network->config.delay_ms);
    if (cut) {
      ex.flow.error = breaker_error(*cut);
      if (*cut == DisconnectKind::ConnectionReset) force_reset(tcp_socket_of(client));
      ex.flow.duration_ms = base::elapsed_ms(ex.start);
      if (*cut == DisconnectKind::ClientTimeout) co_await network::hold_client(client);
      if (auto stored = co_await store_flow(*ex.context.store, ex.flow); !stored)
        co_return RequestOutcome::failed(stored.error());
      co_return *cut == DisconnectKind::ClientTimeout ? RequestOutcome::go_on()
                                                      : RequestOutcome::close();
    }
  }

  // A request addressed to this proxy would come back to it, again and
  // again, until the descriptors run out.
  if (targets_this_proxy(fwd.target.host, fwd.target.port, ex.context.listen_port)) {
    auto refusing = refuse_exchange(client, std::move(ex.flow), 508, kLoopCategory, kLoopText,
                                    ex.context.store, ex.start);
    std::string text = co_await std::move(refusing);
    co_return RequestOutcome::failed(std::move(text));
  }

  if (auto connected = co_await connect_upstream(fwd); !connected) {
    const std::string_view category = classify_connect_failure(connected.error());
    RequestOutcome failed = co_await fail_exchange(ex, category, connected.error());
    const std::string answer = unreachable_answer();
    co_await write_whole(client, net::buffer(answer));
    co_return failed;
  }

  std::optional<TokenBucket> upload;
  if (network) upload = network->config.upload_limiter();
  if (auto sent = co_await send_request(fwd, request, upload ? &*upload : nullptr); !sent) {
    co_return co_await fail_exchange(ex, "upstream-write-failed", sent.error());
  }
  if (network) fwd.download = network->config.download_limiter();
  request = http::Request();  // the request is not needed any more
  if (upgrade) {
    const WebSocketUpstream upstream{*fwd.upstream.io, fwd.upstream.timing,
                                     upload ? &*upload : nullptr,
                                     fwd.download ? &*fwd.download : nullptr};
    auto relayed = co_await websocket_exchange(client, ex, upstream, std::move(early_client));
    if (!relayed) co_return RequestOutcome::failed(relayed.error());
    // An upgraded connection was handed over to the other protocol and
    // nothing can follow it; a refused upgrade was an ordinary exchange,
    // unless the server's close delimited its answer.
    if (relayed.value() == UpgradeEnd::Answered) co_return RequestOutcome::go_on();
    co_return RequestOutcome::close();
  }
  co_return co_await respond(client, ex, fwd);
}

template net::awaitable<RequestOutcome> forward<net::ip::tcp::socket>(net::ip::tcp::socket&,
                                                                      Exchange&, ForwardTarget);
template net::awaitable<RequestOutcome> forward<TlsClient>(TlsClient&, Exchange&, ForwardTarget);

}  // namespace brelvo::proxy
