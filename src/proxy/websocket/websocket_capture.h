#pragma once
// Capture of one direction of a relayed WebSocket connection: the relayed
// bytes go through that direction's frame parser, and the messages each
// chunk completes are stored at once, before the relay reads again. Capture
// never stops the relay: a message that cannot be stored is reported on
// standard error and the relay goes on. Each capture belongs to one relay
// direction; the store serializes its own calls.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/flow.h"
#include "proxy/websocket/websocket_deflate.h"
#include "proxy/websocket/websocket_frame.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// Stores the messages in order: all of them in one transaction, or, when
// that fails, one by one, each failure printed as
// "websocket capture error: {}\n" with the store's text. Never fails.
void record_websocket(store::Store& store, const std::vector<model::WebSocketMessage>& messages);

class MessageCapture {
 public:
  // `direction` is websocket::kClientToServer or kServerToClient; `deflate`
  // is what the handshake answer negotiated (its no-context-takeover flag for
  // this direction decides whether the decoder is reset per message).
  MessageCapture(store::Store& store, std::string flow_id, std::string_view direction,
                 const websocket::DeflateParams& deflate);

  // Parses the relayed bytes and stores the messages they complete.
  void push(std::string_view bytes);

  // Messages completed so far (stored or reported).
  std::uint64_t messages() const { return messages_; }

 private:
  store::Store& store_;
  std::string flow_id_;
  std::string direction_;
  websocket::FrameParser parser_;
  std::uint64_t messages_ = 0;
};

}  // namespace brelvo::proxy
