// The permessage-deflate decoder of one direction. Input: a flags byte (bit
// 0: no context takeover), seven piece sizes, then messages, each a two-byte
// big-endian length and that many compressed bytes (the last takes what is
// left). Two decoders, one fed each message whole and one in pieces, give
// the same output and the same broken state; output stays bounded. The
// first message also serves as a Sec-WebSocket-Extensions value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "proxy/websocket/websocket_deflate.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace ws = brelvo::proxy::websocket;
using fuzz::check;

bool same(const std::optional<ws::Inflated>& a, const std::optional<ws::Inflated>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->bytes == b->bytes && a->truncated == b->truncated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::PiecePlan<7> plan;
  if (!fuzz::read_plan(data, size, plan)) return 0;
  const bool reset = (plan.flags & 1) != 0;
  ws::Inflater whole(reset);
  ws::Inflater pieces(reset);

  std::string_view rest = plan.bytes;
  bool first = true;
  while (!rest.empty()) {
    std::string_view compressed = rest;
    if (rest.size() >= 2) {
      const std::size_t length = (std::size_t{std::uint8_t(rest[0])} << 8) | std::uint8_t(rest[1]);
      compressed = rest.substr(2, length);
    } else {
      compressed = rest.substr(rest.size());
    }
    rest.remove_prefix(std::min(rest.size(), compressed.size() + 2));

    if (first) {
      first = false;
      const ws::DeflateParams params =
          ws::negotiated_deflate({{"Sec-WebSocket-Extensions", std::string(compressed)}});
      if (!params.negotiated) check(params == ws::DeflateParams{});
    }

    whole.begin();
    whole.feed(compressed);
    const auto out_whole = whole.finish();
    pieces.begin();
    for (std::string_view piece : fuzz::pieces_of(compressed, plan.sizes)) pieces.feed(piece);
    const auto out_pieces = pieces.finish();

    check(same(out_whole, out_pieces));
    check(whole.broken() == pieces.broken());
    if (reset) check(!whole.broken());
    if (out_whole) {
      check(!out_whole->bytes.empty());
      check(out_whole->bytes.size() <= ws::kMaxMessagePayload);
    }
    if (compressed.empty()) check(!out_whole);
  }
  return 0;
}
