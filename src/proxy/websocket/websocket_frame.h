#pragma once
// WebSocket frames (RFC 6455) into message records. A FrameParser follows the
// bytes of one direction of a relayed connection: it reads frame headers,
// removes client masks, reassembles fragmented messages (control frames may
// stand between fragments) and yields one WebSocketMessage per complete
// message, with compressed (RSV1) messages inflated for display. It never
// touches a socket or the store, and malformed input never fails it: frames
// it cannot use are skipped.
//
// Memory stays bounded whatever the peer declares: payload bytes are
// consumed as they arrive, at most kMaxMessagePayload bytes of one data
// message and of one control frame are kept, and the bytes of a frame that is
// not captured are counted off, never buffered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/flow.h"
#include "proxy/websocket/websocket_deflate.h"

namespace brelvo::proxy::websocket {

// Frames with a longer payload make no message (exactly 16 MiB still does).
inline constexpr std::uint64_t kMaxFramePayload = 16777216;  // 16 MiB

// The kind text of an opcode: 1 "Text", 2 "Binary", 8 "Close", 9 "Ping",
// 10 "Pong", anything else "Unknown".
std::string_view kind_name(std::uint8_t opcode);

// A message record with a new random id and the current wall-clock time
// (milliseconds since the Unix epoch) as startedAt.
model::WebSocketMessage wsmsg(std::string_view flow_id, std::string_view direction,
                              std::string_view kind, std::uint64_t size, std::string payload,
                              std::string_view encoding, bool compressed, bool truncated);

// Builds the record of one complete message. `payload` is the bytes as
// received (unmasked; only its first kMaxMessagePayload bytes are used, and
// a longer one sets `truncated`); `size` is the payload length on the wire.
//  - Text: the text when valid UTF-8, else base64 ("base64"); a compressed
//    message shows `inflated` when given (text or base64 as above), else the
//    bytes as received in base64; `compressed` is the RSV1 bit.
//  - Binary: base64 of the inflated bytes when compressed and given, else of
//    the bytes as received.
//  - Ping, Pong: the bytes as lossy UTF-8 text. Close: "{code} · {reason}",
//    the code alone without a reason, or the lossy text of a payload shorter
//    than two bytes. Never compressed.
//  - Unknown: base64 of the bytes as received.
// When inflation succeeded, `truncated` is the inflated output's own flag:
// the shown payload is the whole decoded message unless that was cut.
model::WebSocketMessage message(std::string_view flow_id, std::string_view direction,
                                std::uint8_t opcode, std::string_view payload, std::uint64_t size,
                                bool compressed, bool truncated,
                                const std::optional<Inflated>& inflated = std::nullopt);

class FrameParser {
 public:
  // `reset_per_message`: the handshake agreed no context takeover for the
  // sender of these bytes (see DeflateParams::reset_per_message).
  explicit FrameParser(bool reset_per_message = false);

  // Consumes `bytes` and returns the messages they complete, in stream
  // order. A frame whose payload exceeds kMaxFramePayload makes no message
  // (when it continues an open fragmented message, that message is marked
  // truncated and its size still counts the frame); a frame whose declared
  // length can never be reached ends capture in this direction for good.
  // Stray continuations and reserved opcodes are skipped.
  std::vector<model::WebSocketMessage> push(std::string_view bytes, std::string_view flow_id,
                                            std::string_view direction);

  // Header and payload bytes held between calls: at most 14 header bytes,
  // kMaxMessagePayload of an open data message and of a control frame (the
  // decoder's output of one message comes on top).
  std::size_t held_bytes() const;

 private:
  enum class State : std::uint8_t { Header, Payload, Dead };
  enum class Target : std::uint8_t { Skip, Control, Data };

  struct Frame {
    bool fin = false;
    bool rsv1 = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint8_t key[4] = {0, 0, 0, 0};
    std::uint64_t length = 0;
  };

  // A data message being gathered, from its first frame to the one with FIN.
  struct Open {
    std::uint8_t opcode = 1;
    bool compressed = false;
    std::uint64_t size = 0;   // declared lengths of all its frames (saturating)
    std::string payload;      // at most kMaxMessagePayload bytes
    bool truncated = false;   // bytes were left out of `payload`
    bool suppressed = false;  // its first frame was over the frame limit: no message
  };

  bool read_header(std::string_view bytes, std::size_t& pos);
  void begin_frame();
  void consume(std::string_view chunk);
  void end_frame(std::string_view flow_id, std::string_view direction,
                 std::vector<model::WebSocketMessage>& out);
  void drop_open();

  State state_ = State::Header;
  Target target_ = Target::Skip;
  std::string header_;  // header bytes of the frame being read (at most 14)
  Frame frame_;
  std::uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
  std::uint64_t offset_ = 0;     // payload bytes of the current frame already consumed
  std::optional<Open> open_;
  std::string control_;  // payload of the control frame being read
  std::string scratch_;  // unmasked copy of an incoming piece
  Inflater inflater_;
};

}  // namespace brelvo::proxy::websocket
