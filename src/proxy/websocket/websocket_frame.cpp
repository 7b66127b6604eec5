#include "proxy/websocket/websocket_frame.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace brelvo::proxy::websocket {
namespace {

constexpr std::uint8_t kContinuation = 0;
constexpr std::uint8_t kText = 1;
constexpr std::uint8_t kBinary = 2;
constexpr std::uint8_t kClose = 8;
constexpr std::uint8_t kPing = 9;
constexpr std::uint8_t kPong = 10;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

std::string close_text(std::string_view payload) {
  if (payload.size() < 2) return base::to_utf8_lossy(payload);
  const auto code = static_cast<unsigned>(big_endian(payload.substr(0, 2)));
  std::string text = std::to_string(code);
  const std::string reason = base::to_utf8_lossy(payload.substr(2));
  if (!reason.empty()) text += " \u00b7 " + reason;
  return text;
}

}  // namespace

std::string_view kind_name(std::uint8_t opcode) {
  switch (opcode) {
    case kText:
      return "Text";
    case kBinary:
      return "Binary";
    case kClose:
      return "Close";
    case kPing:
      return "Ping";
    case kPong:
      return "Pong";
    default:
      return "Unknown";
  }
}

model::WebSocketMessage wsmsg(std::string_view flow_id, std::string_view direction,
                              std::string_view kind, std::uint64_t size, std::string payload,
                              std::string_view encoding, bool compressed, bool truncated) {
  model::WebSocketMessage m;
  m.id = platform::uuid_v4();
  m.flow_id = flow_id;
  m.direction = direction;
  m.kind = kind;
  m.started_at = platform::now_ms();
  m.size = size;
  m.payload = std::move(payload);
  m.truncated = truncated;
  m.payload_encoding = encoding;
  m.compressed = compressed;
  return m;
}

model::WebSocketMessage message(std::string_view flow_id, std::string_view direction,
                                std::uint8_t opcode, std::string_view payload, std::uint64_t size,
                                bool compressed, bool truncated,
                                const std::optional<Inflated>& inflated) {
  if (payload.size() > kMaxMessagePayload) {
    payload = payload.substr(0, kMaxMessagePayload);
    truncated = true;
  }
  const std::string_view kind = kind_name(opcode);
  auto text_or_base64 = [&](std::string_view bytes, bool compressed_flag, bool cut) {
    if (base::is_valid_utf8(bytes)) {
      return wsmsg(flow_id, direction, kind, size, std::string(bytes), "text", compressed_flag,
                   cut);
    }
    return wsmsg(flow_id, direction, kind, size, platform::base64::encode(bytes), "base64",
                 compressed_flag, cut);
  };
  switch (opcode) {
    case kText:
      if (!compressed) return text_or_base64(payload, false, truncated);
      if (inflated) return text_or_base64(inflated->bytes, true, inflated->truncated);
      return wsmsg(flow_id, direction, kind, size, platform::base64::encode(payload), "base64",
                   true, truncated);
    case kBinary:
      if (compressed && inflated) {
        return wsmsg(flow_id, direction, kind, size, platform::base64::encode(inflated->bytes),
                     "base64", true, inflated->truncated);
      }
      return wsmsg(flow_id, direction, kind, size, platform::base64::encode(payload), "base64",
                   compressed, truncated);
    case kPing:
    case kPong:
      return wsmsg(flow_id, direction, kind, size, base::to_utf8_lossy(payload), "text", false,
                   truncated);
    case kClose:
      return wsmsg(flow_id, direction, kind, size, close_text(payload), "text", false, truncated);
    default:
      return wsmsg(flow_id, direction, kind, size, platform::base64::encode(payload), "base64",
                   compressed, truncated);
  }
}

FrameParser::FrameParser(bool reset_per_message) : inflater_(reset_per_message) {}

std::size_t FrameParser::held_bytes() const {
  return header_.size() + control_.size() + (open_ ? open_->payload.size() : 0);
}

std::vector<model::WebSocketMessage> FrameParser::push(std::string_view bytes,
                                                       std::string_view flow_id,
                                                       std::string_view direction) {
  std::vector<model::WebSocketMessage> out;
  std::size_t pos = 0;
  for (;;) {
    if (state_ == State::Dead) break;
    if (state_ == State::Header) {
      if (!read_header(bytes, pos)) break;
      begin_frame();
      continue;
    }
    // State::Payload
    if (remaining_ > 0) {
      if (pos == bytes.size()) break;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - pos));
      consume(bytes.substr(pos, take));
      pos += take;
      remaining_ -= take;
      offset_ += take;
    }
    if (remaining_ == 0) {
      end_frame(flow_id, direction, out);
      state_ = State::Header;
    }
  }
  // A large piece may have grown the scratch buffer; do not keep it around.
  if (scratch_.capacity() > 65536) std::string().swap(scratch_);
  return out;
}

// Gathers header bytes; true once the whole header (with the mask key) is in
// header_, which is then decoded into frame_.
bool FrameParser::read_header(std::string_view bytes, std::size_t& pos) {
  auto need = [this]() -> std::size_t {
    if (header_.size() < 2) return 2;
    const auto b1 = static_cast<unsigned char>(header_[1]);
    const std::size_t len7 = b1 & 0x7F;
    const std::size_t base = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
    return base + ((b1 & 0x80) ? 4 : 0);
  };
  for (;;) {
    const std::size_t want = need();
    if (header_.size() >= want) break;
    if (pos == bytes.size()) return false;
    const std::size_t take = std::min(want - header_.size(), bytes.size() - pos);
    header_.append(bytes.substr(pos, take));
    pos += take;
  }
  const auto b0 = static_cast<unsigned char>(header_[0]);
  const auto b1 = static_cast<unsigned char>(header_[1]);
  frame_ = Frame{};
  frame_.fin = (b0 & 0x80) != 0;
  frame_.rsv1 = (b0 & 0x40) != 0;
  frame_.opcode = b0 & 0x0F;
  frame_.masked = (b1 & 0x80) != 0;
  const std::size_t len7 = b1 & 0x7F;
  std::size_t key_at = 2;
  if (len7 == 126) {
    frame_.length = big_endian(std::string_view(header_).substr(2, 2));
    key_at = 4;
  } else if (len7 == 127) {
    frame_.length = big_endian(std::string_view(header_).substr(2, 8));
    key_at = 10;
  } else {
    frame_.length = len7;
  }
  if (frame_.masked) {
    for (int i = 0; i < 4; ++i) frame_.key[i] = static_cast<std::uint8_t>(header_[key_at + i]);
  }
  return true;
}

// Decides what the frame just read feeds, before any payload byte.
void FrameParser::begin_frame() {
  const std::uint64_t header_length = header_.size();
  header_.clear();
  // Header, key and payload together beyond 64 bits: the frame can never end.
  if (frame_.length > std::numeric_limits<std::uint64_t>::max() - header_length) {
    state_ = State::Dead;
    drop_open();
    return;
  }
  state_ = State::Payload;
  remaining_ = frame_.length;
  offset_ = 0;
  const bool oversize = frame_.length > kMaxFramePayload;
  switch (frame_.opcode) {
    case kClose:
    case kPing:
    case kPong:
      control_.clear();
      target_ = oversize ? Target::Skip : Target::Control;
      return;
    case kText:
    case kBinary:
      drop_open();
      // Built, not emplaced: clang decided optional<Open> could not default-construct
      // while FrameParser was still incomplete.
      open_.emplace(Open{});
      open_->opcode = frame_.opcode;
      open_->compressed = frame_.rsv1;
      open_->size = frame_.length;
      open_->suppressed = oversize;
      if (open_->compressed) inflater_.begin();
      target_ = Target::Data;
      return;
    case kContinuation:
      if (!open_) {
        target_ = Target::Skip;
        return;
      }
      open_->size = saturating_add(open_->size, frame_.length);
      target_ = Target::Data;
      return;
    default:
      target_ = Target::Skip;
      return;
  }
}

// Takes the next payload bytes of the current frame.
void FrameParser::consume(std::string_view chunk) {
  if (target_ == Target::Skip) return;
  std::string* keep = nullptr;
  if (target_ == Target::Control) {
    keep = &control_;
  } else if (!open_->suppressed) {
    keep = &open_->payload;
  }
  const bool inflate = target_ == Target::Data && open_->compressed;
  std::string_view plain = chunk;
  if (frame_.masked) {
    scratch_.assign(chunk);
    for (std::size_t i = 0; i < scratch_.size(); ++i) {
      scratch_[i] = static_cast<char>(static_cast<unsigned char>(scratch_[i]) ^
                                      frame_.key[(offset_ + i) % 4]);
    }
    plain = scratch_;
  }
  if (keep) {
    const std::size_t room = kMaxMessagePayload - std::min(keep->size(), kMaxMessagePayload);
    keep->append(plain.substr(0, std::min(room, plain.size())));
    if (plain.size() > room && target_ == Target::Data) open_->truncated = true;
  }
  if (inflate) inflater_.feed(plain);
}

void FrameParser::end_frame(std::string_view flow_id, std::string_view direction,
                            std::vector<model::WebSocketMessage>& out) {
  switch (target_) {
    case Target::Skip:
      return;
    case Target::Control:
      out.push_back(message(flow_id, direction, frame_.opcode, control_, frame_.length, false,
                            frame_.length > kMaxMessagePayload));
      control_.clear();
      return;
    case Target::Data:
      if (frame_.length > kMaxFramePayload) open_->truncated = true;  // an uncaptured continuation
      if (!frame_.fin) return;
      if (open_->suppressed) {
        drop_open();
        return;
      }
      std::optional<Inflated> inflated;
      if (open_->compressed) inflated = inflater_.finish();
      out.push_back(message(flow_id, direction, open_->opcode, open_->payload, open_->size,
                            open_->compressed, open_->truncated, inflated));
      open_.reset();
      return;
  }
}

// Forgets the open data message. A compressed one is still finished, so that
// a shared decoder stays in step with the sender.
void FrameParser::drop_open() {
  if (open_ && open_->compressed) (void)inflater_.finish();
  open_.reset();
}

}  // namespace brelvo::proxy::websocket
