#pragma once
// Exporting stored flows as HAR files: every flow that matches a filter
// query (streamed, newest first), or chosen flows in the order given. The
// bodies of the commands export_har and export_har_ids; each runs to
// completion on the caller's thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "har/document.h"
#include "model/flow.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::har {

// The fixed texts of an exported document.
inline constexpr std::string_view kHarVersion = "1.2";
inline constexpr std::string_view kCreatorName = "Brelvo";
inline constexpr std::string_view kLogComment =
    "Exported by Brelvo. WebSocket entries contain the handshake only; message frames are not "
    "represented in HAR.";
inline constexpr std::string_view kWebSocketComment =
    "WebSocket handshake only. Message frames are not represented in HAR; read them in Brelvo.";

// The reply of both exports.
struct HarExport {
  std::uint64_t exported = 0;   // entries written
  std::uint64_t websocket = 0;  // of those, from WebSocket flows
  std::string path;             // the target as display text
  // {"exported":N,"websocket":N,"path":"..."}
  std::string body() const;
  bool operator==(const HarExport&) const = default;
};

// The entry of one flow. Cannot fail: a base64 body that does not decode
// counts as no bytes.
HarEntry entry_from_flow(const model::Flow& flow);

// The document's text before the first entry of a streamed export (125
// bytes) and after the last one (139 bytes, starting with a line feed).
std::string_view stream_header();
std::string_view stream_footer();

// Exports every stored flow matching `query` into the file at `path`.
// `path` is trimmed of Unicode white space and must then be absolute:
// "Export path is required", "Export path must be an absolute file path".
// A query with parse errors fails with "Invalid query: ..." before anything
// is written. Then runs stream_incremental.
Result<HarExport> export_file(std::string_view path, std::string_view query, store::Store& store);

// Writes the matching flows, newest first, into a sibling temporary file
// (the target's extension replaced by "har.tmp"), one entry at a time, and
// renames it over `target` at the end; the file is its owner's alone
// (0600), and a target that exists and is not a regular file (a link, a
// directory, a FIFO, a device) is never replaced. Holds the store's lock for the walk
// over the flows (via Store::export_foreach); memory stays at one page of
// flows and one entry. The temporary file is created afresh: a stale
// regular file of its name is removed first, and a symbolic link or anything
// else in its place is refused. On any failure the target is unchanged and
// the temporary file removed, except when the final rename fails, which
// leaves it in place. Errors: "Cannot create {tmp}: {reason}",
// "Cannot write {tmp}: {reason}", "Cannot encode HAR: {reason}", the query
// error, the store's own text (database failure, unreadable row) and
// "Cannot finalize {target}: {reason}".
Result<HarExport> stream_incremental(const std::filesystem::path& target, std::string_view query,
                                     store::Store& store);

// Exports the flows with these ids, in this order (an id given twice is
// written twice, unknown ids are dropped), as one document built in memory
// and written over the target in place (created or truncated). Errors: the
// path errors as export_file, "No flows selected for export", the store's
// text, "None of the selected flows exist", "Cannot write {target}: {reason}"
// (a partly written target may remain). The file is written in place, its
// owner's alone (0600); a target that exists and is not a regular file is
// refused ("Cannot write {target}: it is not a regular file"). The store's lock is held only while
// the flows are read.
Result<HarExport> export_ids_file(std::string_view path, const std::vector<std::string>& ids,
                                  store::Store& store);

}  // namespace brelvo::har
