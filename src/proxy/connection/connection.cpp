#include "proxy/connection/connection.h"

#include <memory>
#include <utility>

#include "base/mono_clock.h"
#include "client_app/client_app.h"
#include "platform/uuid.h"
#include "proxy/connection/client_socket.h"
#include "proxy/connection/dispatch.h"
#include "proxy/connection/first_request.h"
#include "proxy/connection/tunnel.h"
#include "proxy/exchange/exchange.h"
#include "proxy/forward/flow_start.h"
#include "rules/decision.h"
#include "rules/rule_patterns.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace net = boost::asio;
using tcp = net::ip::tcp;

template <class Client>
net::awaitable<RequestOutcome> process_http(Client& client, std::string raw, http::RequestMeta meta,
                                            const ConnectionContext& connection,
                                            ExchangeOptions options) {
  Exchange exchange;
  exchange.flow = base_flow(meta, raw, connection.connection_id);
  exchange.start = base::MonoClock::now();
  static_cast<ConnectionContext&>(exchange.context) = connection;
  exchange.context.client_closes = options.client_closes;
  exchange.context.early = options.early;
  exchange.context.under_way = options.under_way;
  auto rules = exchange.context.store->cached_rules();
  if (rules) {
    // The store hands out one list object while the rules stay unchanged,
    // so its compiled patterns are found once per request, not per rule.
    const auto patterns = rules::patterns_of(rules.value());
    exchange.rules = rules::evaluate(*rules.value(), meta.host, meta.port, meta.path, meta.method,
                                     patterns.get());
  } else {
    exchange.flow.error = "rules load failed: " + rules.error();
  }
  exchange.meta = std::move(meta);
  co_return co_await dispatch(client, exchange);
}

template net::awaitable<RequestOutcome> process_http<tcp::socket>(tcp::socket&, std::string,
                                                                  http::RequestMeta,
                                                                  const ConnectionContext&,
                                                                  ExchangeOptions);
template net::awaitable<RequestOutcome> process_http<TlsClient>(TlsClient&, std::string,
                                                                http::RequestMeta,
                                                                const ConnectionContext&,
                                                                ExchangeOptions);

namespace {

// first_request's outcome on the heap: the frame of handle_with_peer, which
// lasts as long as the connection's tunnel, holds only the pointer.
net::awaitable<std::unique_ptr<FirstRequest>> first_request_held(
    tcp::socket& client, const ConnectionContext& connection) {
  co_return std::make_unique<FirstRequest>(co_await first_request(client, connection));
}

}  // namespace

net::awaitable<Result<>> handle_with_peer(
    tcp::socket client, std::shared_ptr<store::Store> store,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints,
    std::optional<tcp::endpoint> peer, std::uint16_t listen_port) {
  ConnectionContext connection;
  connection.store = std::move(store);
  connection.breakpoints = std::move(breakpoints);
  connection.connection_id = platform::uuid_v4();
  connection.listen_port = listen_port;
  if (peer) {
    boost::system::error_code local_error;
    const tcp::endpoint local = client.local_endpoint(local_error);
    client_app::record(connection.connection_id, *peer, listen_port,
                       local_error ? std::nullopt : std::optional(local.address()));
  }
  // However the connection ends, its client's lookup learns of it: the
  // client's next connection tends to reuse the descriptor it frees.
  struct EndedOnExit {
    const std::string* id;
    ~EndedOnExit() {
      if (id) client_app::ended(*id);
    }
  } ended_on_exit{peer ? &connection.connection_id : nullptr};
  CloseOnExit close_client(client);  // a no-op once the socket moved into a tunnel
  std::unique_ptr<FirstRequest> first = co_await first_request_held(client, connection);
  if (!first->tunnel_flow) co_return std::move(first->end);
  // The requests of an intercepted tunnel go upstream over TLS.
  connection.https = true;
  // The tunnel's start moves into its own frame, in a statement without a
  // co_await (whose temporaries this frame would keep).
  auto tunnel = intercept(std::move(client), std::move(*first->tunnel_flow),
                          std::move(first->tunnel), std::move(first->early), connection);
  first.reset();
  co_return co_await std::move(tunnel);
}

}  // namespace brelvo::proxy
