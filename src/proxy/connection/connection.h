#pragma once
// The life of one accepted client connection. The first request decides the
// road (proxy/connection/first_request.h): a plain request is handled once
// and the connection ends; a CONNECT to a passthrough host is relayed byte
// for byte and recorded as one flow (proxy/connection/passthrough.h); any
// other CONNECT is answered, TLS is accepted with a leaf certificate issued
// for the CONNECT host, and the requests inside the tunnel are handled one
// after another, each as a flow of its own (proxy/connection/tunnel.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "base/result.h"
#include "http/request_meta.h"
#include "proxy/exchange/client_stream.h"
#include "proxy/exchange/exchange_context.h"
#include "proxy/exchange/outcome.h"

namespace brelvo::store {
class Store;
}
namespace brelvo::rules::breakpoint {
class BreakpointQueue;
}

namespace brelvo::proxy {

// Serves one client connection to its end. Success ends it quietly; an error
// text is for the listener to print. The connection is closed on return.
boost::asio::awaitable<Result<>> handle_with_peer(
    boost::asio::ip::tcp::socket client, std::shared_ptr<store::Store> store,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints,
    std::optional<boost::asio::ip::tcp::endpoint> peer, std::uint16_t listen_port);

// What the connection tells the exchange of one request.
struct ExchangeOptions {
  bool client_closes = false;                // the client connection ends after this request
  std::string* early = nullptr;              // bytes behind the request; see ExchangeContext
  RequestGauge::Entry* under_way = nullptr;  // see ExchangeContext
};

// One request, plain (`Client` = tcp::socket, `connection.https` false) or
// inside an intercepted tunnel (TlsClient, `connection.https` true): its
// exchange record (a new flow, the rules as stored now evaluated once for it)
// and its dispatch. `meta` carries the request as received (wire head, body
// data, wire target). Defined for those two client types.
template <class Client>
boost::asio::awaitable<RequestOutcome> process_http(Client& client, std::string raw,
                                                    http::RequestMeta meta,
                                                    const ConnectionContext& connection,
                                                    ExchangeOptions options = {});

}  // namespace brelvo::proxy
