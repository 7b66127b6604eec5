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
#include "proxy/exchange/blocking.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/exchange/texts.h"
#include "proxy/forward/forward.h"
#include "proxy/forward/replay.h"
#include "rules/map_local.h"
#include "rules/rewrite.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

// Writes a local answer, fills the flow from it and stores it.
template <class Client>
net::awaitable<RequestOutcome> finish_local(Client& client, Exchange& ex, std::string answer) {
  const std::uint64_t duration = elapsed_ms(ex.start);
  auto done = co_await finish_static(client, std::move(ex.flow), std::move(answer),
                                     *ex.context.store, duration);
  if (!done) co_return RequestOutcome::failed(done.error());
  co_return RequestOutcome::go_on();
}

}  // namespace

template <class Client>
net::awaitable<RequestOutcome> dispatch(Client& client, Exchange& ex) {
  rules::Decision& decision = ex.rules.decision;
  if (decision.hit) ex.flow.rule_hits.push_back(*decision.hit);
  const http::RequestMeta& meta = ex.meta;
  using Action = rules::DecisionAction;

  // Inside a tunnel the upstream connection is TLS; on a plain connection it
  // is TLS for an absolute-form https:// (or wss://) request.
  const bool tls = ex.context.https || http::is_tls_scheme(meta.scheme);
  if (std::holds_alternative<Action::Pass>(decision.action)) {
    // The upstream request line carries the target as the client sent it.
    std::string path = meta.wire_target.empty() ? meta.path : meta.wire_target;
    ForwardTarget target{meta.host, std::move(path), meta.port, tls};
    co_return co_await forward(client, ex, std::move(target));
  }
  if (auto* mapped = std::get_if<Action::MapRemote>(&decision.action)) {
    // The scheme stays the client's, whatever the rule's URL said.
    ForwardTarget target{std::move(mapped->host), std::move(mapped->path), mapped->port, tls};
    co_return co_await forward(client, ex, std::move(target));
  }
  if (std::holds_alternative<Action::Block>(decision.action)) {
    std::string answer = http::plain_answer(403, "text/plain", kBlockedBody);
    co_return co_await finish_local(client, ex, std::move(answer));
  }
  if (auto* local = std::get_if<Action::MapLocal>(&decision.action)) {
    // The file: the rule's capture pattern against host followed by path.
    auto read = [&] {
      const std::string key = meta.host + meta.path;
      return rules::read_map_local_expanded(ex.rules.map_local_pattern, key, local->target,
                                            meta.path);
    };
    auto file = co_await run_blocking(std::move(read));
    std::string answer;
    if (file) {
      answer = http::plain_answer(200, file.value().content_type, file.value().bytes);
    } else {
      const rules::MapLocalError& failure = file.error();
      ex.flow.error = failure.message;
      answer = http::plain_answer(failure.kind == rules::MapLocalError::Kind::NotFound ? 404 : 500,
                                  "text/plain", "Brelvo Map Local error: " + failure.message);
    }
    co_return co_await finish_local(client, ex, std::move(answer));
  }
  if (auto* mock = std::get_if<Action::Mock>(&decision.action)) {
    if (mock->config.delay_ms > 0) {
      net::steady_timer timer(co_await net::this_coro::executor,
                              std::chrono::milliseconds(mock->config.delay_ms));
      co_await timer.async_wait(net::as_tuple(net::use_awaitable));
    }
    std::string answer = rules::mock_response(mock->config);
    co_return co_await finish_local(client, ex, std::move(answer));
  }
  if (auto* reply = std::get_if<Action::ReplyFromFlow>(&decision.action)) {
    auto answer = reply_from_flow_response(*ex.context.store, reply->config);
    std::string bytes;
    if (answer) {
      ex.flow.error = "Answered from historical flow " +
                      std::string(platform::trim_unicode_whitespace(reply->config.flow_id));
      bytes = std::move(answer).value();
    } else {
      ex.flow.error = answer.error();
      bytes =
          http::plain_answer(500, "text/plain", "Brelvo Reply from flow error: " + answer.error());
    }
    co_return co_await finish_local(client, ex, std::move(bytes));
  }
  // Disconnect: nothing is written; closing the connection sends the reset.
  force_reset(tcp_socket_of(client));
  ex.flow.error = std::string(kMockDisconnectError);
  ex.flow.duration_ms = elapsed_ms(ex.start);
  if (auto stored = co_await store_flow(*ex.context.store, ex.flow); !stored)
    co_return RequestOutcome::failed(stored.error());
  co_return RequestOutcome::close();
}

template net::awaitable<RequestOutcome> dispatch<net::ip::tcp::socket>(net::ip::tcp::socket&,
                                                                       Exchange&);
template net::awaitable<RequestOutcome> dispatch<TlsClient>(TlsClient&, Exchange&);

}  // namespace brelvo::proxy
