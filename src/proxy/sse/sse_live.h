#pragma once
// The live server-sent-event feed of one streamed text/event-stream response:
// the response stage hands it the body's data after every piece of body it
// relays (live_refresh; the message parser has taken a chunked body apart
// already), the feed decodes the new bytes, parses complete lines into
// events and pushes an SseLiveUpdate as the event "sse-live" whenever new
// events complete, and a last one marked done when the response ends. Each
// feed belongs to one connection task: no locks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/flow.h"
#include "proxy/sse/sse_parse.h"

namespace brelvo::proxy::sse {

// The payload of "sse-live". JSON keys in order: flowId, url, method, status
// (integer or null), responseHeaders ([[name,value],...]), events (the events
// completed since the previous update), eventCount, heartbeats, truncated,
// done.
struct SseLiveUpdate {
  std::string flow_id;
  std::string url;
  std::string method;
  std::optional<std::uint16_t> status;
  model::HeaderList response_headers;
  std::vector<SseEvent> events;
  std::uint64_t event_count = 0;  // events the feed holds (at most kMaxEvents)
  std::uint64_t heartbeats = 0;
  bool truncated = false;
  bool done = false;

  std::string body() const;
  bool operator==(const SseLiveUpdate&) const = default;
};

// Receives every update a feed emits, in order.
using UpdateSink = std::function<void(const SseLiveUpdate&)>;

// The sink of the application: emits "sse-live" through live::emit when the
// process-wide handle is set (serializing only then); drops it otherwise.
UpdateSink app_sink();

class SseLive {
 public:
  // A live feed. Emits the first update (no events, counts 0) at once.
  static SseLive start(std::string flow_id, std::string url, std::string method,
                       std::optional<std::uint16_t> status, model::HeaderList response_headers,
                       UpdateSink sink = app_sink());
  // The inert feed of a response of any other type: closed, emits nothing.
  static SseLive off();

  // Parses the text. Lines end at LF, CR LF, or a CR followed by another
  // character (a CR at the very end waits for what follows); an empty line
  // ends a block as in sse::parse. Emits an update when this call completed
  // new events that were kept (at most kMaxEvents are held; later ones set
  // `truncated`); new heartbeats alone emit nothing. A UTF-8 byte-order mark
  // is skipped at the start of the stream only.
  void feed(std::string_view text);

  // Emits the last update (done, no events, the counts of the last update);
  // only the first call does anything. An unfinished block is not parsed.
  void finish();

  bool closed() const { return closed_; }
  // The last update built.
  const SseLiveUpdate& update() const { return update_; }

 private:
  SseLive() = default;
  void take_line(std::string_view line, std::vector<SseEvent>& fresh);

  BlockBuilder builder_;
  std::string pending_;      // text after the last complete line
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line end
  bool started_ = false;     // some text has been fed
  std::vector<SseEvent> events_;
  std::uint64_t heartbeats_ = 0;
  bool truncated_ = false;
  SseLiveUpdate update_;
  UpdateSink sink_;
  bool closed_ = true;
};

// The incremental view of one streamed response body.
struct LiveBody {
  std::uint64_t text_pos = 0;  // bytes of the body's data turned into text

  // The text of the longest decodable prefix of `bytes` and how many bytes it
  // took: all of valid UTF-8; the valid part before an incomplete sequence at
  // the end (which waits); or the valid part before an invalid byte followed
  // by U+FFFD for that one byte.
  static std::pair<std::string, std::size_t> char_delta(std::string_view bytes);
};

// Feeds `feed` the text of `data` past what earlier calls took. `data` is the
// body's data received so far and only grows: the bytes after the head, or
// the de-chunked data of a chunked body. Does nothing for an inert or closed
// feed. Invalid bytes become one U+FFFD each and an incomplete character at
// the end waits for the next call.
void live_refresh(SseLive& feed, LiveBody& body, std::string_view data);

}  // namespace brelvo::proxy::sse
