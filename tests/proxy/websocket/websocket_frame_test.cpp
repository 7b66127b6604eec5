// The frame parser and message builder: framing, masks, fragments, control
// frames, limits, and splitting the byte stream anywhere.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "platform/base64.h"
#include "platform/uuid.h"
#include "proxy/websocket/websocket_frame.h"
#include "support/websocket_test_frames.h"

namespace brelvo::proxy::websocket {
namespace {

using brelvo::testing::ws::frame;
using brelvo::testing::ws::FrameSpec;
using brelvo::testing::ws::header_only;

constexpr std::array<std::uint8_t, 4> kKey = {0x37, 0xfa, 0x21, 0x3d};

// What a test compares of a message (the id and time are new each run).
struct Seen {
  std::string kind;
  std::uint64_t size = 0;
  std::string payload;
  std::string encoding = "text";
  bool compressed = false;
  bool truncated = false;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.kind << " size=" << s.size << " enc=" << s.encoding
            << " compressed=" << s.compressed << " truncated=" << s.truncated << " payload["
            << s.payload.size() << "]=" << s.payload.substr(0, 60);
}

std::vector<Seen> seen(const std::vector<model::WebSocketMessage>& messages) {
  std::vector<Seen> out;
  for (const auto& m : messages) {
    out.push_back({m.kind, m.size, m.payload, m.payload_encoding, m.compressed, m.truncated});
  }
  return out;
}

std::vector<Seen> parse_all(std::string_view bytes) {
  FrameParser parser;
  return seen(parser.push(bytes, "flow-1", kServerToClient));
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Seen> want;
};

TEST(WebSocketFrames, Table) {
  const std::string big16(300, 'x');
  const std::string big64(70000, 'y');
  const std::string two_mib(2 * 1048576, '\x01');
  const std::string sixteen_mib(16777216, 'z');
  const Case cases[] = {
      {"unmasked text", frame({.opcode = 1, .payload = "hello"}), {{"Text", 5, "hello"}}},
      {"masked text is unmasked",
       frame({.opcode = 1, .payload = "hello", .mask = kKey}),
       {{"Text", 5, "hello"}}},
      {"16-bit length",
       frame({.opcode = 1, .payload = big16, .mask = kKey}),
       {{"Text", 300, big16}}},
      {"64-bit length", frame({.opcode = 1, .payload = big64}), {{"Text", 70000, big64}}},
      {"short payload in the 64-bit form",
       frame({.opcode = 1, .payload = "hi", .length_bytes = 8}),
       {{"Text", 2, "hi"}}},
      {"binary as base64",
       frame({.opcode = 2, .payload = std::string("\0\xff", 2)}),
       {{"Binary", 2, "AP8=", "base64"}}},
      {"invalid UTF-8 text as base64",
       frame({.opcode = 1, .payload = "a\xff"}),
       {{"Text", 2, "Yf8=", "base64"}}},
      {"fragments with a ping between",
       frame({.opcode = 1, .payload = "Hel", .fin = false, .mask = kKey}) +
           frame({.opcode = 9, .payload = "p", .mask = kKey}) +
           frame({.opcode = 0, .payload = "lo ", .fin = false, .mask = kKey}) +
           frame({.opcode = 0, .payload = "world", .mask = kKey}),
       {{"Ping", 1, "p"}, {"Text", 11, "Hello world"}}},
      {"close with code and reason",
       frame({.opcode = 8,
              .payload = "\x03\xe8"
                         "bye"}),
       {{"Close", 5, "1000 \u00b7 bye"}}},
      {"close with code only", frame({.opcode = 8, .payload = "\x03\xe9"}), {{"Close", 2, "1001"}}},
      {"empty close", frame({.opcode = 8, .payload = ""}), {{"Close", 0, ""}}},
      {"pong with bad bytes is lossy text",
       frame({.opcode = 10, .payload = "a\xff"}),
       {{"Pong", 2, "a\xef\xbf\xbd"}}},
      {"control frames ignore RSV1 and FIN",
       frame({.opcode = 9, .payload = "x", .fin = false, .rsv1 = true}),
       {{"Ping", 1, "x"}}},
      {"reserved opcode and stray continuation are skipped",
       frame({.opcode = 3, .payload = "nope"}) + frame({.opcode = 0, .payload = "stray"}) +
           frame({.opcode = 1, .payload = "after"}),
       {{"Text", 5, "after"}}},
      {"a new data frame drops an open fragment",
       frame({.opcode = 1, .payload = "lost", .fin = false}) +
           frame({.opcode = 1, .payload = "kept"}),
       {{"Text", 4, "kept"}}},
      {"2 MiB binary keeps 1 MiB",
       frame({.opcode = 2, .payload = two_mib}),
       {{"Binary", 2097152, platform::base64::encode(two_mib.substr(0, 1048576)), "base64", false,
         true}}},
      {"exactly 16 MiB is still a message",
       frame({.opcode = 1, .payload = sixteen_mib}),
       {{"Text", 16777216, std::string(1048576, 'z'), "text", false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_all(c.bytes);
    EXPECT_EQ(got, c.want);
  }
}

TEST(WebSocketFrames, OversizeFramesAreSkippedWithoutLosingTheNextFrame) {
  // A frame one byte over 16 MiB makes no message; the frame after it in the
  // same read is still found.
  const std::string over(16777217, 'o');
  FrameParser parser;
  std::vector<Seen> got;
  const std::string stream =
      frame({.opcode = 2, .payload = over}) + frame({.opcode = 1, .payload = "next"});
  for (std::size_t at = 0; at < stream.size(); at += 8192) {
    auto part = seen(parser.push(std::string_view(stream).substr(at, 8192), "f", kClientToServer));
    got.insert(got.end(), part.begin(), part.end());
    ASSERT_LT(parser.held_bytes(), 2u * 1048576) << "at " << at;
  }
  EXPECT_EQ(got, (std::vector<Seen>{{"Text", 4, "next"}}));
}

TEST(WebSocketFrames, OversizeContinuationMarksTheMessageTruncated) {
  FrameParser parser;
  auto got =
      seen(parser.push(frame({.opcode = 1, .payload = "ab", .fin = false}), "f", kClientToServer));
  got = seen(parser.push(header_only(0, 16777217, false), "f", kClientToServer));
  EXPECT_TRUE(got.empty());
  // The declared bytes are counted off as they come, never buffered.
  const std::string chunk(1 << 20, 'q');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(parser.push(chunk, "f", kClientToServer).empty());
  got = seen(parser.push(std::string(1, 'q') + frame({.opcode = 0, .payload = "cd"}), "f",
                         kClientToServer));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size, 2u + 16777217u + 2u);
  EXPECT_TRUE(got[0].truncated);
  EXPECT_EQ(got[0].payload.substr(0, 2), "ab");
  EXPECT_LT(parser.held_bytes(), 2u * 1048576);
}

TEST(WebSocketFrames, ImpossibleLengthStopsCaptureForGood) {
  FrameParser parser;
  auto got =
      parser.push(header_only(2, 0xFFFFFFFFFFFFFFFFull) + frame({.opcode = 1, .payload = "x"}), "f",
                  kClientToServer);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(parser.push(frame({.opcode = 1, .payload = "y"}), "f", kClientToServer).empty());
  EXPECT_EQ(parser.held_bytes(), 0u);
}

// A stream of many kinds of frames gives the same messages however it is cut.
TEST(WebSocketFrames, SplitAtEveryByteBoundary) {
  const std::string stream =
      frame({.opcode = 1, .payload = "Hel", .fin = false, .mask = kKey}) +
      frame({.opcode = 9, .payload = "ping", .mask = kKey}) +
      frame({.opcode = 0, .payload = std::string(300, 'l'), .fin = false, .mask = kKey}) +
      frame({.opcode = 0, .payload = "o", .mask = kKey}) +
      frame({.opcode = 2, .payload = std::string(200, '\x7f'), .length_bytes = 8}) +
      frame({.opcode = 1, .payload = "caf\xc3\xa9", .mask = kKey}) +
      frame({.opcode = 8,
             .payload = "\x03\xe8"
                        "done",
             .mask = kKey});
  const std::vector<Seen> whole = parse_all(stream);
  ASSERT_EQ(whole.size(), 5u);
  EXPECT_EQ(whole[1].payload, "Hel" + std::string(300, 'l') + "o");
  EXPECT_EQ(whole[4].payload, "1000 \u00b7 done");

  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameParser parser;
    auto got = seen(parser.push(std::string_view(stream).substr(0, cut), "f", kClientToServer));
    auto rest = seen(parser.push(std::string_view(stream).substr(cut), "f", kClientToServer));
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got, whole);
  }
  FrameParser bytewise;
  std::vector<Seen> got;
  for (char c : stream) {
    auto part = seen(bytewise.push(std::string_view(&c, 1), "f", kClientToServer));
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, whole);
}

TEST(WebSocketFrames, RecordFields) {
  FrameParser parser;
  auto got = parser.push(frame({.opcode = 1, .payload = "hi"}), "flow-9", kClientToServer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].flow_id, "flow-9");
  EXPECT_EQ(got[0].direction, "client_to_server");
  EXPECT_EQ(got[0].id.size(), 36u);
  EXPECT_EQ(got[0].id[14], '4');
  EXPECT_GT(got[0].started_at, 1600000000000);
  auto again = parser.push(frame({.opcode = 1, .payload = "hi"}), "flow-9", kClientToServer);
  EXPECT_NE(again[0].id, got[0].id);
}

}  // namespace
}  // namespace brelvo::proxy::websocket
