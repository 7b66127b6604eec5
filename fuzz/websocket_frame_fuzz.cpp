// The WebSocket frame parser of one direction. Input: a flags byte (bit 0:
// no context takeover, bit 1: client-to-server), seven piece sizes, then the
// bytes on the wire. The bytes pushed whole and pushed in pieces give the
// same messages (all but the fresh id and the clock time); each message keeps
// its bounds; what the parser holds stays bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "model/flow.h"
#include "proxy/websocket/websocket_frame.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace ws = brelvo::proxy::websocket;
using fuzz::check;
using Messages = std::vector<brelvo::model::WebSocketMessage>;

constexpr std::string_view kFlowId = "flow";

void check_message(const brelvo::model::WebSocketMessage& m, std::string_view direction) {
  check(m.flow_id == kFlowId);
  check(m.direction == direction);
  check(m.payload_encoding == "text" || m.payload_encoding == "base64");
  check(brelvo::base::is_valid_utf8(m.payload));
  // Base64 of at most kMaxMessagePayload bytes; the Close text adds its code.
  check(m.payload.size() <= (ws::kMaxMessagePayload + 2) / 3 * 4 + 16);
  if (m.kind != "Text" && m.kind != "Binary") check(!m.compressed);
}

// The record without what each parse makes afresh.
brelvo::model::WebSocketMessage comparable(brelvo::model::WebSocketMessage m) {
  m.id.clear();
  m.started_at = 0;
  return m;
}

void check_held(const ws::FrameParser& parser) {
  check(parser.held_bytes() <= 14 + 3 * ws::kMaxMessagePayload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::PiecePlan<7> plan;
  if (!fuzz::read_plan(data, size, plan)) return 0;
  const bool reset = (plan.flags & 1) != 0;
  const std::string_view direction =
      (plan.flags & 2) != 0 ? ws::kClientToServer : ws::kServerToClient;

  ws::FrameParser whole_parser(reset);
  const Messages whole = whole_parser.push(plan.bytes, kFlowId, direction);
  check_held(whole_parser);

  ws::FrameParser piece_parser(reset);
  Messages pieces;
  for (std::string_view piece : fuzz::pieces_of(plan.bytes, plan.sizes)) {
    for (auto& m : piece_parser.push(piece, kFlowId, direction)) pieces.push_back(std::move(m));
    check_held(piece_parser);
  }

  check(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    check_message(whole[i], direction);
    check(comparable(whole[i]) == comparable(pieces[i]));
  }
  return 0;
}
