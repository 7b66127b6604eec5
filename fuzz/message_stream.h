#pragma once
// What the HTTP/1 fuzz targets share: reading a fuzz input as a plan and a
// byte stream, running MessageParser over the stream message after message
// (whole, or in pieces the way bytes come off a socket), and the checks that
// hold for every message whatever the bytes. A failed check traps, which
// libFuzzer reports as a crash together with the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message_parser.h"

namespace brelvo::fuzz {

// Traps unless `ok`.
inline void require(bool ok) {
  if (!ok) __builtin_trap();
}

// How to feed the stream. An input's first kPlanBytes bytes are the plan,
// the rest is the stream:
//   byte 0, bit 0: feed with stop_at_head until each head is done;
//           bit 1: responses answer a HEAD request;
//           bit 2: split_authority() takes an empty port;
//   bytes 1-7: piece sizes less one (1 to 256 bytes), taken in turn.
inline constexpr std::size_t kPlanBytes = 8;
struct FeedPlan {
  bool stop_at_head = false;
  bool head_request = false;
  bool empty_port_ok = false;
  std::array<std::uint8_t, kPlanBytes - 1> pieces{};
};

struct FuzzInput {
  FeedPlan plan;
  std::string_view stream;
};
// None when the input is shorter than the plan.
std::optional<FuzzInput> read_input(const std::uint8_t* data, std::size_t size);

// What became of one message of the stream.
struct Message {
  std::size_t offset = 0;  // where in the stream its parser got its first byte
  std::size_t used = 0;    // stream bytes its parser used, skipped empty lines included
  std::uint64_t consumed = 0;
  bool head_done = false;
  bool done = false;
  std::optional<http::ParseError::Kind> error;  // from feed() or end_of_stream()
  http::Head head;                              // meaningful when head_done
  std::string body;                             // the parser's body(): kept chunked data

  // Read to its end without an error.
  bool complete() const { return done && !error; }

  // The bytes of its head (only when complete()).
  std::string_view head_bytes(std::string_view stream) const {
    return stream.substr(offset + used - static_cast<std::size_t>(consumed), head.length);
  }
};

// Parses `stream` as consecutive messages: each parser gets every byte left
// by the one before (feed() once, then end_of_stream() unless done). Stops
// after a message that fails or is not done, or after `max_messages`.
std::vector<Message> parse_whole(std::string_view stream, http::MessageParser::Role role,
                                 const FeedPlan& plan, bool keep_body, std::size_t max_messages);

// The same stream handed over in the plan's pieces: a parser sees the bytes
// it left unused again with the next piece behind them, and the next message
// starts with what the one before left over. end_of_stream() once the pieces
// run out.
std::vector<Message> parse_in_pieces(std::string_view stream, http::MessageParser::Role role,
                                     const FeedPlan& plan, bool keep_body,
                                     std::size_t max_messages);

// Both ways of feeding agree: as many messages, each with the same head and
// done state, error or not, and, once complete, the same bytes used and body.
void require_same(const std::vector<Message>& whole, const std::vector<Message>& pieces);

// A complete answer's head edited for a client connection that closes
// (relay_to_client) and written (head_bytes) reads back as one head with
// keep_alive false, the same status line and body framing, the same fields
// but for Connection, Keep-Alive and Content-Length, and "Connection: close"
// last. Requests are not edited so, and pass.
void require_close_edit_parses(std::string_view stream, const Message& message,
                               http::MessageParser::Role role, bool head_request);

// The checks every target makes on a stream of messages: parsed whole and in
// pieces, both readings the same, and each head edited to close the
// connection parses again. Returns the messages read whole.
std::vector<Message> parse_and_check(std::string_view stream, http::MessageParser::Role role,
                                     const FeedPlan& plan, bool keep_body,
                                     std::size_t max_messages);

// Pure checks on text taken from a message (a target, a Host value) or from
// raw bytes: split_authority() only gives hosts that is_host() accepts and
// that hold nothing but host characters; origin_form_of() gives a path that
// starts with "/" and has no fragment.
void check_authority_and_target(std::string_view text, bool empty_port_ok);

}  // namespace brelvo::fuzz
