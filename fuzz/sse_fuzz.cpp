// Server-sent events: the whole-body parse and the live feed. Input: the
// size of the first chunk less one, seven piece sizes, then the response
// body. The live feed,
// given the body captured piece by piece behind a response head (plainly
// framed, and again chunked and taken apart by the message parser), finds the same events as the
// whole-body parse of the text it decoded, once an empty line ends the last block: the live feed
// parses no unfinished block, and its counts only move with events.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "http/message_parser.h"
#include "model/json_reader.h"
#include "proxy/sse/sse_live.h"
#include "proxy/sse/sse_parse.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace sse = brelvo::proxy::sse;
using fuzz::check;

constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// The text the live feed decodes from the whole of `bytes`.
std::string decoded_text(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    auto [piece, used] = sse::LiveBody::char_delta(bytes);
    if (used == 0) break;
    text += piece;
    bytes.remove_prefix(used);
  }
  return text;
}

struct LiveRun {
  std::vector<sse::SseEvent> events;
  sse::SseLiveUpdate last;
  std::size_t updates = 0;
};

// Feeds `body` (already framed) captured piece by piece behind `head`, as
// the response stage does: the data of a chunked body as the message parser
// takes it apart, else the bytes after the head.
template <std::size_t N>
LiveRun run_live(std::string_view head, std::string_view body, bool chunked_body,
                 const std::array<std::uint8_t, N>& sizes) {
  LiveRun run;
  sse::SseLive feed = sse::SseLive::start("flow", "https://example.test/", "GET", 200, {},
                                          [&run](const sse::SseLiveUpdate& update) {
                                            ++run.updates;
                                            for (const auto& e : update.events)
                                              run.events.push_back(e);
                                            run.last = update;
                                          });
  sse::LiveBody state;
  brelvo::http::MessageParser parser(brelvo::http::MessageParser::Role::Response);
  parser.keep_body(true);
  std::string captured;
  std::size_t used = 0;
  auto refresh = [&](std::string_view piece) {
    captured += piece;
    if (!parser.done()) {
      const auto fed = parser.feed(std::string_view(captured).substr(used));
      check(!fed.error);
      used += fed.used;
    }
    if (!parser.head_done()) return;
    if (chunked_body) {
      live_refresh(feed, state, parser.body());
    } else {
      live_refresh(feed, state, std::string_view(captured).substr(head.size()));
    }
  };
  refresh(head);
  for (std::string_view piece : fuzz::pieces_of(body, sizes)) refresh(piece);
  feed.finish();
  check(run.last.done);
  check(run.last.events.empty());
  return run;
}

std::string chunked(std::string_view body, std::uint8_t first_size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t n = std::size_t{first_size} + 1;
  while (!body.empty()) {
    const std::string_view chunk = body.substr(0, n);
    std::string size;
    for (std::size_t v = chunk.size(); v > 0; v /= 16) size.insert(size.begin(), kHex[v % 16]);
    out += size + "\r\n";
    out += chunk;
    out += "\r\n";
    body.remove_prefix(chunk.size());
    n = n * 2 + 1;
  }
  out += "0\r\n\r\n";
  return out;
}

void check_parse(const sse::SseParse& parsed) {
  check(parsed.events.size() <= sse::kMaxEvents);
  check(parsed.is_sse || parsed.events.empty());
  check(parsed.format == "openai" || parsed.format == "unknown");
  for (const sse::SseEvent& e : parsed.events) {
    check(e.data_lines >= 1);
    check(!e.heartbeat);
  }
  if (parsed.aggregated) check(parsed.aggregated->size() <= 2 * sse::kMaxAggregate);
  check(brelvo::model::json::parse(parsed.body()).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::PiecePlan<7> plan;
  if (!fuzz::read_plan(data, size, plan)) return 0;
  const std::string_view body = plan.bytes;

  check_parse(sse::parse(body));

  // An empty line after the body ends its last block for both readers.
  const std::string ended = std::string(body) + "\n\n";
  const sse::SseParse expected = sse::parse(decoded_text(ended));
  check_parse(expected);
  // The end of the text ends the last block already.
  if (brelvo::base::is_valid_utf8(body)) check(sse::parse(body) == expected);

  const LiveRun plain = run_live(kHead, ended, false, plan.sizes);
  check(plain.events == expected.events);
  check(plain.last.event_count == expected.events.size());
  check(plain.last.heartbeats <= expected.heartbeats);
  if (plain.last.truncated) check(expected.truncated);
  for (const sse::SseEvent& e : plain.events) {
    std::string json;
    e.serialize(json);
    check(brelvo::model::json::parse(json).ok());
  }

  const LiveRun chunk = run_live(kChunkedHead, chunked(ended, plan.flags), true, plan.sizes);
  check(chunk.events == plain.events);
  check(chunk.last.event_count == plain.last.event_count);
  return 0;
}
