// Forwarding, request stage: from the client's request to the request
// written upstream.
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/answer.h"
#include "http/message.h"
#include "http/request_forms.h"
#include "proxy/connection/connection.h"
#include "proxy/connection/failure.h"
#include "proxy/connection/local_answer.h"
#include "proxy/connection/self_target.h"
#include "proxy/forward/breakpoint_convert.h"
#include "proxy/forward/forward.h"
#include "proxy/forward/forward_stages.h"
#include "proxy/websocket/websocket_exchange.h"
#include "proxy/websocket/websocket_upgrade.h"
#include "rules/breakpoint_queue.h"
#include "rules/decision.h"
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

// Answers the client locally and stores the flow; go on, or the error text
// of the write or the store.
template <class Client>
net::awaitable<RequestOutcome> answer_locally(Client& client, Exchange& ex, std::uint16_t status,
                                              std::string body) {
  const std::uint64_t duration = elapsed_ms(ex.start);
  auto done = co_await finish_static(client, std::move(ex.flow),
                                     http::plain_answer(status, "text/plain", body),
                                     *ex.context.store, duration);
  if (!done) co_return RequestOutcome::failed(done.error());
  co_return RequestOutcome::go_on();
}

}  // namespace

std::optional<std::pair<model::Rule, rules::BreakpointConfig>> breakpoint_for(
    const ExchangeContext& context, const http::RequestMeta& meta, breakpoint::Stage stage) {
  return breakpoint::config_for(*context.rules, meta.host, meta.path, meta.method, stage);
}

template <class Client>
net::awaitable<RequestOutcome> forward(Client& client, model::Flow flow, std::string raw,
                                       http::RequestMeta meta, ForwardTarget target,
                                       ExchangeContext context) {
  Exchange ex;
  ex.flow = std::move(flow);
  ex.raw = std::move(raw);
  ex.meta = std::move(meta);
  ex.target = std::move(target);
  ex.context = std::move(context);
  ex.start = MonoClock::now();
  const std::vector<model::Rule>& rules = *ex.context.rules;
  store::Store& store = *ex.context.store;
  const http::RequestMeta& meta_ = ex.meta;
  const bool upgrade = is_websocket_upgrade(meta_.headers);

  // Upstream form. An upgrade keeps its own headers, and whatever the client
  // sent after its head waits until the server has agreed.
  const std::string authority_text =
      http::authority(ex.target.host, ex.target.port, ex.target.tls ? "https" : "http");
  std::string early_client;
  std::string request;
  if (upgrade) {
    // Frames the client sent along with its upgrade request.
    if (ex.context.early) early_client = std::exchange(*ex.context.early, std::string());
    request = rewrite_upgrade_request(meta_.wire, meta_.method, ex.target.path, authority_text);
  } else {
    request = http::rewrite_request(meta_, meta_.method, ex.target.path, authority_text);
  }

  // Request rewrite.
  ex.rewrite = rules::rewrite_for(rules, meta_.host, meta_.path);
  if (ex.rewrite && ex.rewrite->second.request_configured()) {
    request = rules::apply_rewrite(request, ex.rewrite->second);
    ex.flow.rule_hits.push_back(rules::hit(ex.rewrite->first, "rewrite"));
  }

  // Request breakpoint.
  if (auto paused =
          upgrade ? std::nullopt : breakpoint_for(ex.context, meta_, breakpoint::Stage::Request)) {
    ex.flow.rule_hits.push_back(rules::hit(paused->first, "breakpoint_request"));
    breakpoint::BreakpointMessage message;
    message.method = meta_.method;
    message.url = http::request_url(meta_);
    message.headers = meta_.headers;
    // The original bytes travel with the message, so a request continued
    // without a body edit sends the body exactly as the client sent it.
    message.set_body_bytes(meta_.body);
    message.stage = breakpoint::Stage::Request;
    breakpoint::BreakpointQueue& queue = *ex.context.breakpoints;
    const std::string id = queue.register_entry(ex.flow.id, paused->first, http::user_agent(meta_),
                                                std::move(message));
    const breakpoint::WaitOutcome outcome = co_await queue.wait(id, client);
    std::optional<breakpoint::BreakpointMessage> left = queue.finish(id);
    if (outcome == breakpoint::WaitOutcome::Abort) {
      ex.flow.error = std::string(kRequestAbortError);
      co_return co_await answer_locally(client, ex, 403, std::string(kRequestAbortBody));
    }
    if (outcome == breakpoint::WaitOutcome::Continue && left) {
      auto rebuilt = build_breakpoint_request(*left);
      if (!rebuilt) {
        ex.flow.error = rebuilt.error();
        co_return co_await answer_locally(client, ex, 500,
                                          "Brelvo Breakpoint error: " + rebuilt.error());
      }
      request = std::move(rebuilt->bytes);
      ex.target = ForwardTarget{std::move(rebuilt->host), std::move(rebuilt->target), rebuilt->port,
                                rebuilt->tls};
      if (left->edited) ex.edited_request = std::move(left);
    }
  }

  // No caching.
  if (!upgrade && store.no_caching_for(meta_.host)) {
    request = http::no_cache_request(request);
    ex.flow.rule_hits.push_back(no_caching_hit());
  }

  // Rewrite delay.
  if (ex.rewrite && ex.rewrite->second.delay_ms > 0) co_await sleep_ms(ex.rewrite->second.delay_ms);

  // Network rule.
  auto network = network::network_for(rules, meta_.host, meta_.path, rules::matches);
  if (network) {
    const auto cut = network->config.disconnect_kind();
    ex.flow.rule_hits.push_back(rules::hit(network->rule, cut ? "disconnect" : "throttled"));
    if (network->config.delay_ms > 0) co_await sleep_ms(network->config.delay_ms);
    if (cut) {
      ex.flow.error = breaker_error(*cut);
      if (*cut == DisconnectKind::ConnectionReset) force_reset(tcp_socket_of(client));
      ex.flow.duration_ms = elapsed_ms(ex.start);
      if (*cut == DisconnectKind::ClientTimeout) co_await network::hold_client(client);
      if (auto stored = co_await store_flow(ex.context.store, ex.flow); !stored)
        co_return RequestOutcome::failed(stored.error());
      co_return *cut == DisconnectKind::ClientTimeout ? RequestOutcome::go_on()
                                                      : RequestOutcome::close();
    }
  }

  // A request addressed to this proxy would come back to it, again and
  // again, until the descriptors run out.
  if (targets_this_proxy(ex.target.host, ex.target.port, ex.context.listen_port)) {
    std::string text = co_await refuse_exchange(client, std::move(ex.flow), 508, kLoopCategory,
                                                kLoopText, ex.context.store, ex.start);
    co_return RequestOutcome::failed(std::move(text));
  }

  // Connect.
  auto upstream = co_await connect_stream_measured(ex.target.host, ex.target.port, ex.target.tls);
  if (!upstream) {
    const std::string text = record_failed_flow(
        store, ex.flow, ex.start, classify_connect_failure(upstream.error()), upstream.error());
    const std::string answer = http::plain_answer(502, "text/plain", kUpstreamUnreachable);
    co_await write_whole(client, net::buffer(answer));
    co_return RequestOutcome::failed(text);
  }
  ex.upstream = std::move(upstream).value();

  // Send.
  ProxyIo& io = *ex.upstream.io;
  std::optional<TokenBucket> upload;
  if (network) upload = network->config.upload_limiter();
  Result<> sent;
  if (upload) {
    auto copied = co_await network::copy_limited(request, io, *upload);
    if (!copied) sent = std::move(copied).take_error();
  } else {
    const WriteOutcome wrote = co_await write_whole(io, net::buffer(request));
    if (wrote.ec) {
      sent = Error{io_error_text(wrote.ec)};
    } else if (const ErrorCode ec = co_await flush_stream(io)) {
      sent = Error{io_error_text(ec)};
    }
  }
  if (!sent) {
    co_return RequestOutcome::failed(
        record_failed_flow(store, ex.flow, ex.start, "upstream-write-failed", sent.error()));
  }
  ex.sent = MonoClock::now();
  if (network) ex.download = network->config.download_limiter();
  request = std::string();  // the request bytes are not needed any more
  if (upgrade) {
    auto relayed = co_await websocket_exchange(
        client, io, ex.upstream.timing, std::move(ex.flow), ex.start, std::move(early_client),
        store, upload ? &*upload : nullptr, ex.download ? &*ex.download : nullptr,
        ex.context.client_closes);
    if (!relayed) co_return RequestOutcome::failed(relayed.error());
    // An upgraded connection was handed over to the other protocol and
    // nothing can follow it; a refused upgrade was an ordinary exchange,
    // unless the server's close delimited its answer.
    if (relayed.value() == UpgradeEnd::Answered) co_return RequestOutcome::go_on();
    co_return RequestOutcome::close();
  }
  co_return co_await respond(client, ex);
}

template net::awaitable<RequestOutcome> forward<net::ip::tcp::socket>(net::ip::tcp::socket&,
                                                                      model::Flow, std::string,
                                                                      http::RequestMeta,
                                                                      ForwardTarget,
                                                                      ExchangeContext);
template net::awaitable<RequestOutcome> forward<TlsClient>(TlsClient&, model::Flow, std::string,
                                                           http::RequestMeta, ForwardTarget,
                                                           ExchangeContext);

}  // namespace brelvo::proxy
