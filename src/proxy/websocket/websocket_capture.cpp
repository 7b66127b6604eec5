#include "proxy/websocket/websocket_capture.h"

#include "proxy/exchange/background_error.h"
#include "store/store.h"

namespace brelvo::proxy {

void record_websocket(store::Store& store, const std::vector<model::WebSocketMessage>& messages) {
  if (messages.empty()) return;
  if (store.add_websocket_messages(messages).ok()) return;
  for (const model::WebSocketMessage& message : messages) {
    if (auto stored = store.add_websocket_message(message); !stored) {
      report_background_error(BackgroundWork::WebSocketCapture, stored.error());
    }
  }
}

MessageCapture::MessageCapture(store::Store& store, std::string flow_id, std::string_view direction,
                               const websocket::DeflateParams& deflate)
    : store_(store),
      flow_id_(std::move(flow_id)),
      direction_(direction),
      parser_(deflate.reset_per_message(direction)) {}

void MessageCapture::push(std::string_view bytes) {
  const std::vector<model::WebSocketMessage> completed = parser_.push(bytes, flow_id_, direction_);
  messages_ += completed.size();
  record_websocket(store_, completed);
}

}  // namespace brelvo::proxy
