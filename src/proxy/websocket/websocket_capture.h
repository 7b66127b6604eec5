#pragma once
// Capture of a relayed WebSocket connection: each direction's relayed bytes
// go through that direction's frame parser (MessageCapture), and the
// messages they complete are stored through the store's writer, in the
// order they were captured, by the connection's MessageLog. Storing is
// awaited, never blocking the network thread: a relay direction stores
// what it captured before it reads again, so a slow store slows the relay
// down instead of piling messages up. Capture never stops the relay: a
// message that cannot be stored is reported on standard error and the relay
// goes on.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "model/flow.h"
#include "proxy/websocket/websocket_deflate.h"
#include "proxy/websocket/websocket_frame.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// Stores the messages in order through the store's writer, awaited; a
// failure is reported as "websocket capture error: {}\n" with the store's
// text (the first failure's, when several failed). Never fails.
boost::asio::awaitable<void> record_websocket(store::Store& store,
                                              const std::vector<model::WebSocketMessage>& messages);

// The messages of one relayed connection, both directions, in the order
// they were captured. Used on one strand.
class MessageLog {
 public:
  explicit MessageLog(store::Store& store) : store_(store) {}
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  // Appends captured messages behind those added before.
  void add(std::vector<model::WebSocketMessage> messages);

  // Stores every message added so far, behind what earlier calls store, and
  // completes once they are stored (or reported). At most one batch is
  // with the store at a time; a call waits for the one before it, and what
  // it stores is what was added until it got its turn. Completes at once
  // when nothing waits to be stored.
  boost::asio::awaitable<void> store_added();

 private:
  store::Store& store_;
  std::vector<model::WebSocketMessage> added_;
  base::AsyncMutex storing_;
};

class MessageCapture {
 public:
  // `direction` is websocket::kClientToServer or kServerToClient; `deflate`
  // is what the handshake answer negotiated (its no-context-takeover flag for
  // this direction decides whether the decoder is reset per message).
  MessageCapture(std::string flow_id, std::string_view direction,
                 const websocket::DeflateParams& deflate);

  // Parses the relayed bytes and returns the messages they complete, in
  // stream order.
  std::vector<model::WebSocketMessage> push(std::string_view bytes);

  // Messages completed so far.
  std::uint64_t messages() const { return messages_; }

 private:
  std::string flow_id_;
  std::string direction_;
  websocket::FrameParser parser_;
  std::uint64_t messages_ = 0;
};

}  // namespace brelvo::proxy
