#pragma once
// What the stages of one exchange share: the store, the breakpoint queue and
// the rules read for the request. Copied by value into every stage; the
// members are reference-counted.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "model/flow.h"
#include "model/records.h"

namespace brelvo::store {
class Store;
}
namespace brelvo::breakpoint {
class BreakpointQueue;
}

namespace brelvo::proxy {

struct ExchangeContext {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<breakpoint::BreakpointQueue> breakpoints;
  // The rules as read for this request, in stored order (empty when they
  // could not be read).
  std::shared_ptr<const std::vector<model::Rule>> rules;
  // The port of the listener that accepted the connection (0 when not
  // known): a request addressed to it is refused instead of forwarded.
  std::uint16_t listen_port = 0;
  // The client connection ends after this exchange, so the answer relayed
  // to the client says "Connection: close".
  bool client_closes = false;
  // Bytes the client sent behind the request on the same connection, owned
  // by the connection: a WebSocket exchange takes them as its first client
  // bytes. May be null.
  std::string* early = nullptr;
};

}  // namespace brelvo::proxy
