// Storing the WebSocket messages completed by one read: in one transaction
// of their own, or through the flows' writer.
#include <algorithm>
#include <memory>
#include <mutex>

#include "store/sqlite_util.h"
#include "store/store.h"
#include "store/store_internals.h"

namespace brelvo::store {

std::size_t Store::websocket_message_room_bytes(const model::WebSocketMessage& message) {
  return 256 + message.id.size() + message.flow_id.size() + message.payload.size();
}

void Store::add_websocket_messages_async(const std::vector<model::WebSocketMessage>& messages,
                                         std::function<void(Result<>)> done, std::size_t reserved) {
  if (messages.empty()) {
    done(Result<>());
    return;
  }
  // The rows' completions run in order on the writer's thread, one at a
  // time: the last one reports for all.
  struct Pending {
    std::function<void(Result<>)> done;
    std::size_t left = 0;
    Result<> outcome;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(done), messages.size(), Result<>()});
  std::size_t room_left = reserved;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const model::WebSocketMessage& message = messages[i];
    GroupCommit::Row row;
    row.table = GroupCommit::Table::WebSocketMessages;
    row.id = message.id;
    row.flow_id = message.flow_id;
    row.started = message.started_at;
    row.json.reserve(websocket_message_room_bytes(message));
    message.serialize(row.json);
    // Each row takes its own share of the room; the last one the rest.
    const std::size_t room = i + 1 == messages.size()
                                 ? room_left
                                 : std::min(room_left, websocket_message_room_bytes(message));
    room_left -= room;
    internals_->writer.submit(
        std::move(row),
        [pending](Result<> written) {
          if (!written && pending->outcome) pending->outcome = std::move(written);
          if (--pending->left == 0) pending->done(std::move(pending->outcome));
        },
        room);
  }
}

Result<> Store::add_websocket_messages(const std::vector<model::WebSocketMessage>& messages) {
  if (messages.empty()) return {};
  std::lock_guard lock(connection_mutex_);
  auto transaction = sql::Transaction::begin(db_);
  if (!transaction) return Error{transaction.error()};
  std::string json;
  for (const model::WebSocketMessage& message : messages) {
    json.clear();
    message.serialize(json);
    auto stmt = sql::Statement::prepare(
        db_, "INSERT OR REPLACE INTO websocket_messages VALUES(?1,?2,?3,?4)");
    if (!stmt) return Error{stmt.error()};
    if (auto b = stmt->bind_text(1, message.id); !b) return b;
    if (auto b = stmt->bind_text(2, message.flow_id); !b) return b;
    if (auto b = stmt->bind_text(3, json); !b) return b;
    if (auto b = stmt->bind_int64(4, message.started_at); !b) return b;
    if (auto r = stmt->run(); !r) return r;
  }
  return transaction->commit();
}

}  // namespace brelvo::store
