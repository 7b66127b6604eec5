#pragma once
// What an exchange knows of its connection: the store, the breakpoint queue,
// the listener and how the client reached it. Held by the exchange record
// (proxy/exchange/exchange.h); the members are reference-counted.
#include <cstdint>
#include <memory>

namespace brelvo::store {
class Store;
}
namespace brelvo::rules::breakpoint {
class BreakpointQueue;
}

namespace brelvo::proxy {

struct ExchangeContext {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints;
  // The port of the listener that accepted the connection (0 when not
  // known): a request addressed to it is refused instead of forwarded.
  std::uint16_t listen_port = 0;
  // The request came inside an intercepted tunnel, so it goes upstream over
  // TLS.
  bool https = false;
  // The client connection ends after this exchange, so the answer relayed
  // to the client says "Connection: close".
  bool client_closes = false;
  // Bytes the client sent behind the request on the same connection, owned
  // by the connection: a WebSocket exchange takes them as its first client
  // bytes. May be null.
  std::string* early = nullptr;
};

}  // namespace brelvo::proxy
