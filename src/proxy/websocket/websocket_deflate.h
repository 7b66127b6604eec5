#pragma once
// Per-message DEFLATE of relayed WebSocket connections, for display only: the
// parameters the server's handshake answer agreed on, and the decoder that
// turns one direction's compressed messages back into their payloads. The
// bytes on the wire are never changed; a message that does not decode is
// shown as it was received.
//
// A sender keeps one compression stream across the messages of a direction
// unless the handshake agreed "no context takeover" for it, so the decoder of
// a direction lives as long as the relay and is reset per message only in
// that case. Not thread-safe: each decoder belongs to one direction's parser.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/flow.h"

namespace brelvo::proxy::websocket {

// Direction texts of WebSocketMessage::direction.
inline constexpr std::string_view kClientToServer = "client_to_server";
inline constexpr std::string_view kServerToClient = "server_to_client";

// Payload bytes kept per message, and of an inflated payload.
inline constexpr std::size_t kMaxMessagePayload = 1048576;  // 1 MiB

// What the handshake answer's Sec-WebSocket-Extensions agreed for
// permessage-deflate. Window sizes need no record: the decoder always uses
// the largest window, which reads the output of any smaller one.
struct DeflateParams {
  bool negotiated = false;                  // the answer accepted permessage-deflate
  bool server_no_context_takeover = false;  // server-to-client messages stand alone
  bool client_no_context_takeover = false;  // client-to-server messages stand alone

  // True when each message of `direction` starts a fresh compression stream.
  bool reset_per_message(std::string_view direction) const {
    return direction == kClientToServer ? client_no_context_takeover : server_no_context_takeover;
  }
  bool operator==(const DeflateParams&) const = default;
};

// Reads the first permessage-deflate offer accepted in the answer's
// Sec-WebSocket-Extensions headers (names and parameter names compare ASCII
// case-insensitively; several headers and comma-separated lists are joined).
// Headers without it give the default: not negotiated, context kept.
DeflateParams negotiated_deflate(const model::HeaderList& answer_headers);

// A message's payload after inflation.
struct Inflated {
  std::string bytes;       // at most kMaxMessagePayload bytes, never empty
  bool truncated = false;  // more bytes came out than were kept
};

// The raw DEFLATE decoder of one direction. Usage per compressed message:
// begin(), feed() with every payload byte of the message in order (masks
// removed), then finish(). Output beyond kMaxMessagePayload is decoded and
// dropped so that the shared window stays in step with the sender's.
//
// A decoding error, or a message whose output exceeds kMaxDecodedPerMessage,
// leaves a shared stream out of step for good: later messages of the
// direction then fail (and are shown as received). A per-message decoder
// recovers at the next begin().
//
// All messages of the direction together may decode at most `budget` bytes
// (PeerLimits::websocket_inflate_budget by default): a sender of messages
// built to inflate far does not cost the proxy unbounded work. The message
// that crosses it and every later one fail (shown as received); the relay
// itself is not touched.
class Inflater {
 public:
  // Decoded bytes one message may produce before a shared stream gives up;
  // bounds the work of a message built to expand without limit.
  static constexpr std::uint64_t kMaxDecodedPerMessage = 64ull * 1024 * 1024;

  explicit Inflater(bool reset_per_message);
  Inflater(bool reset_per_message, std::uint64_t budget);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void begin();
  void feed(std::string_view compressed);
  // Ends the message by appending the flush tail 00 00 FF FF that senders
  // strip. None when nothing was fed, decoding failed or nothing came out.
  std::optional<Inflated> finish();

  // True once a shared stream is out of step, or the budget is spent.
  bool broken() const { return broken_ || exhausted_; }

 private:
  struct Stream;
  void run(std::string_view input);
  void restart_keeping_window();

  std::unique_ptr<Stream> stream_;
  bool reset_per_message_;
  bool broken_ = false;     // a shared stream that can no longer decode
  bool failed_ = false;     // this message failed
  bool ended_ = false;      // this message held a final block
  bool fed_ = false;        // this message had input
  bool saturated_ = false;  // a per-message decoder has all it will keep
  bool exhausted_ = false;  // the direction's budget is spent: nothing more is decoded
  std::string out_;
  std::uint64_t produced_ = 0;
  std::uint64_t budget_;  // bytes all messages may still decode
};

}  // namespace brelvo::proxy::websocket
