#include "proxy/websocket/websocket_capture.h"

#include <memory>
#include <utility>

#include "proxy/exchange/background_error.h"
#include "store/store.h"
#include "store/store_await.h"

namespace brelvo::proxy {

boost::asio::awaitable<void> record_websocket(
    store::Store& store, const std::vector<model::WebSocketMessage>& messages) {
  if (messages.empty()) co_return;
  const Result<> stored = co_await store::add_websocket_messages_awaitable(store, messages);
  if (!stored) report_background_error(BackgroundWork::WebSocketCapture, stored.error());
}

void MessageLog::add(std::vector<model::WebSocketMessage> messages) {
  if (added_.empty()) {
    added_ = std::move(messages);
    return;
  }
  for (model::WebSocketMessage& message : messages) added_.push_back(std::move(message));
}

boost::asio::awaitable<void> MessageLog::store_added() {
  // Nothing added and nothing being stored: nothing to wait for.
  std::unique_ptr<base::AsyncMutex::Lock> free = storing_.try_lock();
  if (free && added_.empty()) co_return;
  // The turn is held until the batch is stored, so that batches reach the
  // store one after another, each the messages added before it.
  if (free) {
    const std::vector<model::WebSocketMessage> batch = std::exchange(added_, {});
    co_await record_websocket(store_, batch);
    co_return;
  }
  auto turn = co_await storing_.lock();
  const std::vector<model::WebSocketMessage> batch = std::exchange(added_, {});
  co_await record_websocket(store_, batch);
}

MessageCapture::MessageCapture(std::string flow_id, std::string_view direction,
                               const websocket::DeflateParams& deflate)
    : flow_id_(std::move(flow_id)),
      direction_(direction),
      parser_(deflate.reset_per_message(direction)) {}

std::vector<model::WebSocketMessage> MessageCapture::push(std::string_view bytes) {
  std::vector<model::WebSocketMessage> completed = parser_.push(bytes, flow_id_, direction_);
  messages_ += completed.size();
  return completed;
}

}  // namespace brelvo::proxy
