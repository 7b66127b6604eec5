// Storing the WebSocket messages completed by one read in one transaction.
#include <mutex>

#include "store/sqlite_util.h"
#include "store/store.h"

namespace brelvo::store {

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
