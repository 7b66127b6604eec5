// Per-message DEFLATE for display: the negotiated parameters and decoding
// with a window shared across messages (context takeover) or reset per
// message.
#include <gtest/gtest.h>

#include <random>

#include "platform/base64.h"
#include "proxy/websocket/websocket_deflate.h"
#include "proxy/websocket/websocket_frame.h"
#include "support/websocket_test_frames.h"

namespace brelvo::proxy::websocket {
namespace {

using brelvo::testing::ws::Deflater;
using brelvo::testing::ws::frame;

TEST(WebSocketDeflate, NegotiatedParameters) {
  struct Case {
    const char* name;
    model::HeaderList headers;
    DeflateParams want;
  };
  const Case cases[] = {
      {"no extension header", {{"Upgrade", "websocket"}}, {}},
      {"plain acceptance",
       {{"Sec-WebSocket-Extensions", "permessage-deflate"}},
       {true, false, false}},
      {"both no-context-takeover flags, any case",
       {{"sec-websocket-extensions",
         "Permessage-Deflate; Server_No_Context_Takeover ; client_no_context_takeover"}},
       {true, true, true}},
      {"window bits are accepted and ignored",
       {{"Sec-WebSocket-Extensions",
         "permessage-deflate; client_max_window_bits=10; server_max_window_bits=\"12\""}},
       {true, false, false}},
      {"another extension first, in a second header",
       {{"Sec-WebSocket-Extensions", "x-webkit-foo"},
        {"Sec-WebSocket-Extensions", "x-bar; a=1, permessage-deflate; server_no_context_takeover"}},
       {true, true, false}},
      {"only the first accepted offer counts",
       {{"Sec-WebSocket-Extensions",
         "permessage-deflate, permessage-deflate; client_no_context_takeover"}},
       {true, false, false}},
      {"a parameter of another extension does not leak",
       {{"Sec-WebSocket-Extensions", "x-other; server_no_context_takeover"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(negotiated_deflate(c.headers), c.want);
  }
  DeflateParams p{true, true, false};
  EXPECT_TRUE(p.reset_per_message(kServerToClient));
  EXPECT_FALSE(p.reset_per_message(kClientToServer));
}

struct Shown {
  std::string payload;
  std::string encoding;
  bool compressed;
  bool truncated;
};

std::vector<Shown> shown(const std::vector<model::WebSocketMessage>& messages) {
  std::vector<Shown> out;
  for (const auto& m : messages) {
    out.push_back({m.payload, m.payload_encoding, m.compressed, m.truncated});
  }
  return out;
}

// Most real connections keep one compression stream per direction: the
// second and later messages refer back to the earlier ones.
TEST(WebSocketDeflate, SharedWindowAcrossMessages) {
  Deflater sender;
  FrameParser parser(false);
  FrameParser per_message(true);  // what a decoder reset per message would show
  std::size_t garbled = 0;
  const std::vector<std::string> texts = {
      R"({"type":"update","symbol":"ABC","price":101.5,"volume":1200})",
      R"({"type":"update","symbol":"ABC","price":101.75,"volume":1300})",
      R"({"type":"update","symbol":"ABC","price":101.5,"volume":1200})",
      "caf\xc3\xa9 \xe2\x98\x95",
  };
  std::size_t shorter = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string payload = sender.compress(text);
    if (payload.size() < text.size() / 2) ++shorter;
    const std::string bytes = frame({.opcode = 1, .payload = payload, .rsv1 = true});
    auto got = shown(parser.push(bytes, "f", kServerToClient));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, text);
    EXPECT_EQ(got[0].encoding, "text");
    EXPECT_TRUE(got[0].compressed);
    if (shown(per_message.push(bytes, "f", kServerToClient))[0].payload != text) ++garbled;
  }
  EXPECT_GE(shorter, 1u) << "the later messages should lean on the shared window";
  EXPECT_GE(garbled, 1u) << "a decoder reset per message cannot read this stream";
}

TEST(WebSocketDeflate, FreshStreamPerMessageWhenNegotiated) {
  FrameParser parser(true);
  for (const std::string text : {"first message", "first message again", "third"}) {
    Deflater sender;  // server_no_context_takeover: each message stands alone
    auto got =
        shown(parser.push(frame({.opcode = 1, .payload = sender.compress(text), .rsv1 = true}), "f",
                          kServerToClient));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, text);
  }
}

TEST(WebSocketDeflate, FragmentedMaskedCompressedMessageWithPingBetween) {
  Deflater sender;
  FrameParser parser(false);
  const std::string first = std::string(5000, 'a') + "tail";
  auto got = shown(parser.push(frame({.opcode = 1,
                                      .payload = sender.compress(first),
                                      .rsv1 = true,
                                      .mask = std::array<std::uint8_t, 4>{1, 2, 3, 4}}),
                               "f", kClientToServer));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, first);

  const std::string text = "second " + std::string(4000, 'a') + "tail end";
  const std::string payload = sender.compress(text);
  const std::size_t half = payload.size() / 2;
  const std::array<std::uint8_t, 4> key = {9, 8, 7, 6};
  const std::string stream = frame({.opcode = 1,
                                    .payload = payload.substr(0, half),
                                    .fin = false,
                                    .rsv1 = true,
                                    .mask = key}) +
                             frame({.opcode = 9, .payload = "hb", .mask = key}) +
                             frame({.opcode = 0, .payload = payload.substr(half), .mask = key});
  got = shown(parser.push(stream, "f", kClientToServer));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, "hb");
  EXPECT_FALSE(got[0].compressed);
  EXPECT_EQ(got[1].payload, text);
  EXPECT_TRUE(got[1].compressed);
}

TEST(WebSocketDeflate, FinalBlockKeepsTheWindowForTheNextMessage) {
  Deflater sender;
  FrameParser parser(false);
  const std::string first = "the quick brown fox jumps over the lazy dog";
  const std::string second = "the quick brown fox jumps again";
  std::string stream = frame({.opcode = 1, .payload = sender.compress(first, true), .rsv1 = true});
  sender.restart_with(first);
  stream += frame({.opcode = 1, .payload = sender.compress(second), .rsv1 = true});
  auto got = shown(parser.push(stream, "f", kServerToClient));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, first);
  EXPECT_EQ(got[1].payload, second);
}

TEST(WebSocketDeflate, LargeMessagesKeepTheStreamInStep) {
  Deflater sender;
  FrameParser parser(false);
  // 3 MiB of text inflates past the 1 MiB that is kept.
  const std::string big(3 * 1048576, 'a');
  auto got = shown(parser.push(frame({.opcode = 1, .payload = sender.compress(big), .rsv1 = true}),
                               "f", kServerToClient));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, std::string(1048576, 'a'));
  EXPECT_TRUE(got[0].truncated);

  // 1.5 MiB of random bytes compress to more than the 1 MiB of wire payload
  // that is kept; the whole message still goes through the decoder.
  std::mt19937 rng(7);
  std::string noise(1536 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::string packed = sender.compress(noise);
  ASSERT_GT(packed.size(), 1048576u);
  got = shown(
      parser.push(frame({.opcode = 2, .payload = packed, .rsv1 = true}), "f", kServerToClient));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, platform::base64::encode(noise.substr(0, 1048576)));
  EXPECT_TRUE(got[0].truncated);

  got = shown(
      parser.push(frame({.opcode = 1, .payload = sender.compress("small after"), .rsv1 = true}),
                  "f", kServerToClient));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "small after");
  EXPECT_FALSE(got[0].truncated);
}

TEST(WebSocketDeflate, UndecodablePayloadIsShownAsReceived) {
  FrameParser parser(false);
  const std::string garbage = "\xff\xfe\xfd\xfc garbage";
  auto got = shown(
      parser.push(frame({.opcode = 1, .payload = garbage, .rsv1 = true}), "f", kServerToClient));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, platform::base64::encode(garbage));
  EXPECT_EQ(got[0].encoding, "base64");
  EXPECT_TRUE(got[0].compressed);

  // An empty compressed payload is no inflation either.
  got = shown(parser.push(frame({.opcode = 2, .payload = "", .rsv1 = true}), "f", kServerToClient));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "");
  EXPECT_TRUE(got[0].compressed);

  // A per-message decoder recovers at the next message.
  FrameParser fresh(true);
  (void)fresh.push(frame({.opcode = 1, .payload = garbage, .rsv1 = true}), "f", kServerToClient);
  Deflater sender;
  got = shown(fresh.push(frame({.opcode = 1, .payload = sender.compress("ok"), .rsv1 = true}), "f",
                         kServerToClient));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "ok");
}

}  // namespace
}  // namespace brelvo::proxy::websocket
