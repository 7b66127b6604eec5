#pragma once
// Export of one WebSocket flow's captured messages to a JSON file the user
// chose: a short summary of the flow and one entry per message, pretty
// printed. The file is written to a temporary sibling and renamed over the
// target, so a reader never sees half of it. Blocking; runs on the thread
// that serves the command.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::har::ws_export {

// The summary of the flow: "method", "host", "path", "startedAt".
struct WsFlowSummary {
  std::string method;
  std::string host;
  std::string path;
  std::int64_t started_at = 0;
};

// One message: "direction", "kind", "startedAt", "size", "payloadEncoding",
// "compressed", "payload", "truncated" (every key always written).
struct WsMessageExport {
  std::string direction;
  std::string kind;
  std::int64_t started_at = 0;
  std::uint64_t size = 0;
  std::string payload_encoding;
  bool compressed = false;
  std::string payload;
  bool truncated = false;
};

// The file: {"flow": WsFlowSummary, "messages": [WsMessageExport...]}.
struct WsExport {
  WsFlowSummary flow;
  std::vector<WsMessageExport> messages;

  // The pretty JSON text: two spaces per level, "key": value, one member or
  // element per line, "[]" for an empty list, no newline after the final
  // "}". Strings escaped as the compact writer escapes them.
  std::string pretty() const;
};

// The projection of a stored message (its id and flowId are left out).
WsMessageExport message_export(const model::WebSocketMessage& message);

// The command's reply: {"exported":N,"path":"..."} (compact).
struct WsExportResult {
  std::uint64_t exported = 0;
  std::string path;

  std::string body() const;
};

// The temporary sibling of `target`: the file name's extension (after its
// last dot) replaced by "json.tmp", or ".json.tmp" appended when it has none.
std::string temporary_path(std::string_view target);

}  // namespace brelvo::har::ws_export

namespace brelvo::har {

// Writes the messages of flow `flow_id` (the first 5000, oldest first) to
// `path`, trimmed of white space. Error texts: "Export path is required",
// "Export path must be an absolute file path", "flow {id} not found",
// "No WebSocket messages to export for flow {id}", "Cannot write {temp}: {}"
// (no temporary file is left), "Cannot finalize {path}: {}" (the complete
// temporary file stays), or the store's error text. The temporary file is
// created afresh (never through a link planted there), 0600, and synced
// before the rename; a target that exists and is not a regular file is
// refused ("Cannot finalize {path}: it is not a regular file").
Result<ws_export::WsExportResult> export_ws_messages(store::Store& store, std::string_view path,
                                                     std::string_view flow_id);

}  // namespace brelvo::har
