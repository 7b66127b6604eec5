#pragma once
// Server-sent events: the test that a response is an event stream, the field
// rules of one event block, the whole-body parse of a stored response with
// the assembly of OpenAI-style chat-completion streams, and the command
// routine parse_sse. Everything but parse_sse is a pure function of its
// input and runs on the caller's thread; nothing here fails on bad input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy::sse {

// Events kept per parse (and per live feed); later ones are dropped.
inline constexpr std::size_t kMaxEvents = 5000;
// Each aggregation buffer (message content, reasoning content) stops here.
inline constexpr std::size_t kMaxAggregate = 2097152;  // 2 MiB

// One event. JSON: {"event","id","retry","data","comment","dataLines",
// "heartbeat"} in that order, absent values as null.
struct SseEvent {
  std::optional<std::string> event;
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;
  std::string data;                    // data lines joined with "\n"
  std::optional<std::string> comment;  // comment lines joined with "\n"
  std::uint64_t data_lines = 0;
  bool heartbeat = false;  // always false: comment-only blocks make no event

  void serialize(std::string& out) const;
  bool operator==(const SseEvent&) const = default;
};

// The field lines of one event block as they are read.
struct BlockBuilder {
  std::optional<std::uint64_t> retry;
  std::vector<std::string> data;
  std::vector<std::string> comments;
  std::optional<std::string> event;
  std::optional<std::string> id;
  bool has_comment = false;

  // Takes one non-empty line without its ending. True when it was a field
  // line (data, event, id or retry, also when ignored or clearing retry).
  //  - ":text" is a comment (one leading space of the text dropped);
  //  - otherwise "name:value" (one leading space of the value dropped; no
  //    colon: the whole line is the name, the value empty); names compare
  //    exactly; an id holding NUL is ignored; a retry that is not all ASCII
  //    digits fitting 64 bits clears retry.
  bool push(std::string_view line);

  // The event of the block, or none when it had no data line (the caller
  // then looks at has_comment).
  std::optional<SseEvent> finish() &&;
};

// Ends the block in `block` and starts it afresh. Its event is appended to
// `events` while they are fewer than kMaxEvents, otherwise `truncated` is
// set; a block with a comment and no data line counts in `heartbeats`.
// Returns the appended event, or null.
const SseEvent* end_block(BlockBuilder& block, std::vector<SseEvent>& events,
                          std::uint64_t& heartbeats, bool& truncated);

// A whole-body parse. JSON: {"events","aggregated","format","parseError",
// "heartbeats","truncated","isSse"} in that order.
struct SseParse {
  std::vector<SseEvent> events;           // at most kMaxEvents, stream order
  std::optional<std::string> aggregated;  // the assembled OpenAI-style message
  std::string format = "unknown";         // "openai" or "unknown"
  std::optional<std::string> parse_error;
  std::uint64_t heartbeats = 0;  // blocks with a comment and no data line
  bool truncated = false;        // events beyond kMaxEvents were dropped
  bool is_sse = true;            // false only for text without a field line

  std::string body() const;
  bool operator==(const SseParse&) const = default;
};

// True when some "content-type" header's media type (the value before ";",
// trimmed) is text/event-stream, all ASCII case-insensitive.
bool is_sse_headers(const model::HeaderList& headers);

// Parses a whole body. A leading UTF-8 byte-order mark is skipped; lines end
// at CR LF, LF or a lone CR; an empty line ends a block and the end of the
// text ends the last one. Then, when some event exists, the data of each
// event is read as an OpenAI-style chat-completion chunk (see SseParse):
// choices[0].delta (or .message) content and reasoning_content are gathered,
// each up to kMaxAggregate bytes cut on a character boundary.
SseParse parse(std::string_view body);

}  // namespace brelvo::proxy::sse

namespace brelvo::proxy {

// The parse of the response body of the flow `flow_id`, searched among the
// newest 2000 stored flows. Fails with the store's error text or "flow not
// found". A body stored as base64 parses as the empty body.
Result<sse::SseParse> parse_sse(store::Store& store, std::string_view flow_id);

}  // namespace brelvo::proxy
