#include "proxy/connection/dispatch.h"
#include "http/answer.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/unicode.h"
#include "proxy/connection/local_answer.h"
#include "proxy/forward/forward.h"
#include "proxy/forward/replay.h"
#include "proxy/listener/blocking.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

template <class Client>
net::awaitable<RequestOutcome> finish_local(Client& client, model::Flow flow, std::string answer,
                                            store::Store& store, MonoClock::time_point start) {
  const std::uint64_t duration = elapsed_ms(start);
  auto done = co_await finish_static(client, std::move(flow), std::move(answer), store, duration);
  if (!done) co_return RequestOutcome::failed(done.error());
  co_return RequestOutcome::go_on();
}

}  // namespace

rules::MapLocalResult<rules::MapLocalFile> read_map_local_for(
    const std::optional<model::RuleHit>& hit, const std::vector<model::Rule>& rules,
    std::string_view target, std::string_view host, std::string_view path) {
  std::string_view pattern;
  if (hit) {
    for (const model::Rule& rule : rules) {
      if (rule.id == hit->id) {
        pattern = rule.pattern;
        break;
      }
    }
  }
  const std::string key = std::string(host) + std::string(path);
  return rules::read_map_local_expanded(pattern, key, target, path);
}

template <class Client>
net::awaitable<RequestOutcome> dispatch(Client& client, model::Flow flow, std::string raw,
                                        http::RequestMeta meta, rules::Decision decision,
                                        ExchangeContext context, bool https,
                                        MonoClock::time_point start) {
  if (decision.hit) flow.rule_hits.push_back(*decision.hit);
  store::Store& store = *context.store;
  using Action = rules::DecisionAction;

  // Inside a tunnel the upstream connection is TLS; on a plain connection it
  // is TLS for an absolute-form https:// (or wss://) request.
  const bool tls = https || http::is_tls_scheme(meta.scheme);
  if (std::holds_alternative<Action::Pass>(decision.action)) {
    // The upstream request line carries the target as the client sent it.
    std::string path = meta.wire_target.empty() ? meta.path : meta.wire_target;
    ForwardTarget target{meta.host, std::move(path), meta.port, tls};
    co_return co_await forward(client, std::move(flow), std::move(raw), std::move(meta),
                               std::move(target), std::move(context));
  }
  if (auto* mapped = std::get_if<Action::MapRemote>(&decision.action)) {
    // The scheme stays the client's, whatever the rule's URL said.
    ForwardTarget target{std::move(mapped->host), std::move(mapped->path), mapped->port, tls};
    co_return co_await forward(client, std::move(flow), std::move(raw), std::move(meta),
                               std::move(target), std::move(context));
  }
  if (std::holds_alternative<Action::Block>(decision.action)) {
    co_return co_await finish_local(
        client, std::move(flow), http::plain_answer(403, "text/plain", kBlockedBody), store, start);
  }
  if (auto* local = std::get_if<Action::MapLocal>(&decision.action)) {
    auto read = [&] {
      return read_map_local_for(decision.hit, *context.rules, local->target, meta.host, meta.path);
    };
    auto file = co_await run_blocking(std::move(read));
    std::string answer;
    if (file) {
      answer = http::plain_answer(200, file.value().content_type, file.value().bytes);
    } else {
      const rules::MapLocalError& failure = file.error();
      flow.error = failure.message;
      answer = http::plain_answer(failure.kind == rules::MapLocalError::Kind::NotFound ? 404 : 500,
                                  "text/plain", "Brelvo Map Local error: " + failure.message);
    }
    co_return co_await finish_local(client, std::move(flow), std::move(answer), store, start);
  }
  if (auto* mock = std::get_if<Action::Mock>(&decision.action)) {
    if (mock->config.delay_ms > 0) {
      net::steady_timer timer(co_await net::this_coro::executor,
                              std::chrono::milliseconds(mock->config.delay_ms));
      co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
    co_return co_await finish_local(client, std::move(flow), rules::mock_response(mock->config),
                                    store, start);
  }
  if (auto* reply = std::get_if<Action::ReplyFromFlow>(&decision.action)) {
    auto answer = reply_from_flow_response(store, reply->config);
    std::string bytes;
    if (answer) {
      flow.error = "Answered from historical flow " +
                   std::string(platform::trim_unicode_whitespace(reply->config.flow_id));
      bytes = std::move(answer).value();
    } else {
      flow.error = answer.error();
      bytes =
          http::plain_answer(500, "text/plain", "Brelvo Reply from flow error: " + answer.error());
    }
    co_return co_await finish_local(client, std::move(flow), std::move(bytes), store, start);
  }
  // Disconnect: nothing is written; closing the connection sends the reset.
  force_reset(tcp_socket_of(client));
  flow.error = std::string(kMockDisconnectError);
  flow.duration_ms = elapsed_ms(start);
  if (auto stored = co_await store_flow(context.store, flow); !stored)
    co_return RequestOutcome::failed(stored.error());
  co_return RequestOutcome::close();
}

template net::awaitable<RequestOutcome> dispatch<net::ip::tcp::socket>(
    net::ip::tcp::socket&, model::Flow, std::string, http::RequestMeta, rules::Decision,
    ExchangeContext, bool, MonoClock::time_point);
template net::awaitable<RequestOutcome> dispatch<TlsClient>(TlsClient&, model::Flow, std::string,
                                                            http::RequestMeta, rules::Decision,
                                                            ExchangeContext, bool,
                                                            MonoClock::time_point);

}  // namespace brelvo::proxy
