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

template <class Client>
net::awaitable<RequestOutcome> dispatch(Client& client, Exchange& ex) {
  rules::Decision& decision = ex.rules.decision;
  if (decision.hit) ex.flow.rule_hits.push_back(*decision.hit);
  const http::RequestMeta& meta = ex.meta;

  // Inside a tunnel the upstream connection is TLS; on a plain connection it
  // is TLS for an absolute-form https:// (or wss://) request.
  const bool tls = ex.context.https || http::is_tls_scheme(meta.scheme);
  if (auto target = forward_target(decision, meta, tls))
    co_return co_await forward(client, ex, std::move(*target));
  // Block, map local, mock and reply from flow answer locally.
  RuleAnswer answer = co_await answer_for(ex.rules, meta, *ex.context.store);
  if (answer.error) ex.flow.error = std::move(*answer.error);
  if (answer.response && answer.file)
    co_return co_await answer_locally(client, ex, std::move(*answer.response),
                                      std::move(*answer.file));
  if (answer.response) co_return co_await answer_locally(client, ex, std::move(*answer.response));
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
