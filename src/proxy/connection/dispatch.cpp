#include "proxy/connection/dispatch.h"
#include "http/answer.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "proxy/exchange/file_answer.h"
#include "proxy/exchange/local_answer.h"
#include "proxy/exchange/rule_answer.h"
#include "proxy/exchange/store_flow.h"
#include "proxy/exchange/texts.h"
#include "proxy/forward/forward.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;

namespace {

// Writes a local answer, fills the flow from it and stores it.
template <class Client>
net::awaitable<RequestOutcome> finish_local(Client& client, Exchange& ex, http::Response answer) {
  const std::uint64_t duration = base::elapsed_ms(ex.start);
  auto done = co_await finish_static(client, std::move(ex.flow), std::move(answer),
                                     *ex.context.store, duration);
  if (!done) co_return RequestOutcome::failed(done.error());
  co_return RequestOutcome::go_on();
}

// The same for an answer whose body runs on in a file.
template <class Client>
net::awaitable<RequestOutcome> finish_local(Client& client, Exchange& ex, http::Response answer,
                                            rules::MapLocalOpened file) {
  const std::uint64_t duration = base::elapsed_ms(ex.start);
  auto done = co_await finish_file_answer(client, std::move(ex.flow), std::move(answer),
                                          std::move(file), *ex.context.store, duration);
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
  // Block, map local, mock and reply from flow answer locally.
  RuleAnswer answer = co_await answer_for(ex.rules, meta, *ex.context.store);
  if (answer.error) ex.flow.error = std::move(*answer.error);
  if (answer.response && answer.file)
    co_return co_await finish_local(client, ex, std::move(*answer.response),
                                    std::move(*answer.file));
  if (answer.response) co_return co_await finish_local(client, ex, std::move(*answer.response));
  // Disconnect: nothing is written; closing the connection sends the reset.
  force_reset(tcp_socket_of(client));
  ex.flow.error = std::string(kMockDisconnectError);
  ex.flow.duration_ms = base::elapsed_ms(ex.start);
  if (auto stored = co_await store_flow(*ex.context.store, ex.flow); !stored)
    co_return RequestOutcome::failed(stored.error());
  co_return RequestOutcome::close();
}

template net::awaitable<RequestOutcome> dispatch<net::ip::tcp::socket>(net::ip::tcp::socket&,
                                                                       Exchange&);
template net::awaitable<RequestOutcome> dispatch<TlsClient>(TlsClient&, Exchange&);

}  // namespace brelvo::proxy
