#pragma once
// What a connection and each of its exchanges know of it: the store, the
// breakpoint queue, the connection's id, the listener and how the client
// reached it. The exchange record (proxy/exchange/exchange.h) holds a copy;
// the store and the queue are reference-counted.
#include <cstdint>
#include <memory>
#include <string>

#include "proxy/exchange/request_gauge.h"

namespace brelvo::store {
class Store;
}
namespace brelvo::rules::breakpoint {
class BreakpointQueue;
}

namespace brelvo::proxy {

// What a connection knows of itself: made once when it is accepted
// (handle_with_peer, proxy/connection/connection.h) and passed by reference
// through its stages until the exchange record of a request copies it.
struct ConnectionContext {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints;
  // The connection's id, which each of its flows carries.
  std::string connection_id;
  // The port of the listener that accepted the connection (0 when not
  // known): a request addressed to it is refused instead of forwarded.
  std::uint16_t listen_port = 0;
  // The requests come inside an intercepted tunnel, so they go upstream over
  // TLS.
  bool https = false;
};

// The connection's context as one exchange sees it, with what the
// connection tells the exchange of its request.
struct ExchangeContext : ConnectionContext {
  // The client connection ends after this exchange, so the answer relayed
  // to the client says "Connection: close".
  bool client_closes = false;
  // Bytes the client sent behind the request on the same connection, owned
  // by the connection: a WebSocket exchange takes them as its first client
  // bytes. May be null.
  std::string* early = nullptr;
  // The request's count among those under way (proxy/exchange/
  // request_gauge.h), owned by the connection; an exchange that turns into
  // a relay leaves it once its flow is stored. May be null.
  RequestGauge::Entry* under_way = nullptr;
};

}  // namespace brelvo::proxy
