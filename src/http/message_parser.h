#pragma once
// Strict HTTP/1.x message parsing on top of Boost.Beast's parser: one object
// follows one request or response through its head and its body, fed with
// bytes as they arrive, and says where the message ends, how its body is
// framed and what its head holds. Heads, field names and values are kept as
// the bytes that were received (an obsolete line folding becomes one space);
// nothing here decodes text.
//
// Rules on top of the parser's own (which refuses bare CR or LF, control
// characters, whitespace before a colon, a head that starts with whitespace,
// empty names, bad versions, and Content-Length together with a chunked
// Transfer-Encoding):
//  - a Transfer-Encoding field together with any Content-Length is invalid;
//  - a request whose Transfer-Encoding is not a list of codings ending in
//    chunked (chunked once, without parameters) is invalid ("chunked abc"
//    is no list); one with a coding besides chunked is refused as not
//    implemented;
//  - a response whose Transfer-Encoding does not end in chunked is read to
//    the end of the stream;
//  - a CONNECT request has no body whatever its fields say; a response to a
//    HEAD request, and a 1xx, 204 or 304 response, end at their head;
//  - empty lines before a request line are skipped (they belong to no
//    message);
//  - a head is bounded (what one head costs in memory grows with its field
//    count, so both are bounded): more than kMaxHeadBytes bytes, or more
//    than kMaxHeadFields fields, refuse the message as TooLarge;
//  - a chunk-size line whose extensions do not read (a quoted value left
//    open, say) is invalid once the line is whole, in either direction;
//  - a response whose Transfer-Encoding does not read as a list of codings,
//    or whose list ends in chunked applied twice or with parameters, is
//    invalid (a response without a body aside);
//  - chunk data not followed by CR LF is invalid as soon as the bytes after
//    it show it;
//  - the end of the stream after a chunked body's last chunk completes the
//    message, its trailer section whole or not;
//  - a chunk size of 2^63 or more is invalid (no peer sends one; waiting
//    for its data would only hold the connection), and so is one whose data
//    would end past limit_message().
// The head limits lie well above what real peers send: browsers refuse
// answers whose heads exceed 256 KiB, servers refuse request heads past 8 to
// 64 KiB or 100 fields, and a browser's cookies (180 at most per site) go in
// one field.
// Not thread-safe; one object per message.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo::http {

// The most bytes of a head, from its start line to its blank line included
// (empty lines before a request line not counted); one more is refused.
inline constexpr std::size_t kMaxHeadBytes = 262144;  // 256 KiB
// The most fields of a head; one more is refused. (Trailer fields are
// checked and dropped, so they are not counted.)
inline constexpr std::size_t kMaxHeadFields = 1000;

// One field as received.
struct Field {
  std::string name;
  std::string value;  // without surrounding blanks
  bool operator==(const Field&) const = default;
};

// How a message body ends.
struct Framing {
  enum class Kind : std::uint8_t { None, Length, Chunked, UntilClose };
  Kind kind = Kind::None;
  std::uint64_t length = 0;  // the byte count of Length
  bool operator==(const Framing&) const = default;
};

// A parsed head.
struct Head {
  std::string method;  // requests: as received
  // Requests: as received, with the characters encode_loose_target()
  // encodes percent-encoded (a byte above 0x7F refuses the request).
  std::string target;
  unsigned status = 0;    // responses
  std::string reason;     // responses: as received
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<Field> fields;
  Framing framing;
  // False when the connection ends after this message: "Connection: close",
  // or HTTP/1.0 without "Connection: keep-alive".
  bool keep_alive = true;
  // The byte count of the head, its blank line included (skipped empty lines
  // before a request line not counted).
  std::size_t length = 0;

  // The value of the first field named `name` (ASCII case-insensitive).
  const std::string* find(std::string_view name) const;
  bool operator==(const Head&) const = default;
};

// Why a message was refused.
struct ParseError {
  enum class Kind : std::uint8_t {
    Invalid,         // malformed: answer 400 (or 502 for a response)
    NotImplemented,  // a request transfer coding other than chunked: 501
    TooLarge,        // a head past the limits above: 431 (or 502 for a response)
  };
  Kind kind = Kind::Invalid;
  // Short English text, e.g. "bad Transfer-Encoding"; for TooLarge
  // "head exceeds 256 KiB" or "more than 1000 header fields".
  std::string text;
};

// The head `bytes` (as received, its blank line included; `head` its
// parse) with each field that came folded over several lines written on one
// line as `head` holds it, "name: value"; the other lines stay as they came.
// None when no field was folded.
std::optional<std::string> unfolded_head(std::string_view bytes, const Head& head);

class MessageParser {
 public:
  enum class Role : std::uint8_t { Request, Response };

  // `head_request`: the response answers a HEAD request and has no body.
  explicit MessageParser(Role role, bool head_request = false);
  ~MessageParser();
  MessageParser(MessageParser&&) noexcept;
  MessageParser& operator=(MessageParser&&) noexcept;

  // When set, the data of a chunked body is kept (de-chunked) and body()
  // returns it, at most `limit` bytes of it (body_cut() tells that more came).
  // (A body framed otherwise is the bytes after the head.)
  void keep_body(bool keep, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
  bool body_cut() const;

  // The most bytes the message may take, head and body (set before the
  // first feed): a chunk whose data would end past it is refused (Invalid,
  // "chunk size too large") when its size line comes.
  void limit_message(std::uint64_t max);

  // Feeds the bytes that follow those already consumed. Returns how many of
  // them the message used (the rest, when not done(), must be fed again with
  // more bytes behind them; when done(), the rest belongs to whatever
  // follows the message), or the error that refuses the message. Empty
  // lines before a request line are consumed too. After an error, or once
  // done(), feed no more.
  struct Fed {
    std::size_t used = 0;
    std::optional<ParseError> error;
  };
  // With `stop_at_head`, feeding stops right after the head: the body's
  // bytes stay unused.
  Fed feed(std::string_view bytes, bool stop_at_head = false);

  // The end of the stream: completes a body that runs until close, and a
  // chunked body whose last chunk's line is in `rest` (the bytes fed but not
  // used; they are taken as the message's then); an error ("partial
  // message") anywhere else short of done().
  std::optional<ParseError> end_of_stream(std::string_view rest = {});

  // Both false once feed() refused the message. (A message cut off by the
  // end of the stream keeps its head.)
  bool head_done() const;
  bool done() const;
  // Bytes of the message consumed so far (skipped empty lines excluded).
  std::uint64_t consumed() const { return consumed_; }
  // Only once head_done().
  const Head& head() const;
  Head& head();
  std::string& body();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t consumed_ = 0;
  bool started_ = false;  // a byte of the start line has been seen
  bool failed_ = false;   // the message was refused
  bool ended_ = false;    // the end of the stream completed a chunked body
  std::uint64_t max_message_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace brelvo::http
