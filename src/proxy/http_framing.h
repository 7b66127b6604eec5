#pragma once
// Where an HTTP/1.x message body ends: the framing of a streamed response,
// the seven-byte detector of a relayed chunked body's end, and the
// incremental completion test of the buffered readers. No I/O; each object
// belongs to the one task that reads its stream.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/flow.h"

namespace brelvo::proxy {

// How the body of a streamed upstream response ends.
struct ResponseFraming {
  enum class Kind : std::uint8_t { NoBody, Chunked, ContentLength, UntilClose };
  Kind kind = Kind::UntilClose;
  std::uint64_t content_length = 0;  // the byte count of Kind::ContentLength; 0 otherwise

  static ResponseFraming no_body() { return {Kind::NoBody, 0}; }
  static ResponseFraming chunked() { return {Kind::Chunked, 0}; }
  static ResponseFraming length(std::uint64_t bytes) { return {Kind::ContentLength, bytes}; }
  static ResponseFraming until_close() { return {Kind::UntilClose, 0}; }
  bool operator==(const ResponseFraming&) const = default;
};

// The framing of a response, first rule that applies: a HEAD request (ASCII
// case-insensitive) or status 204 or 304 has no body; a chunked
// Transfer-Encoding is chunked (it wins over Content-Length); the first
// Content-Length header gives the count when it reads as a decimal number
// and UntilClose when it does not; otherwise UntilClose.
ResponseFraming response_framing(const model::HeaderList& headers,
                                 std::optional<std::uint16_t> status, std::string_view method);

// Detects the end of a chunked body relayed piece by piece from the last
// seven bytes seen: the body has ended when they are "\r\n0\r\n\r\n". It
// starts as if CR LF preceded the body, so a body that is only "0\r\n\r\n"
// ends after those five bytes. It does not parse chunks: trailer fields or an
// extension on the last chunk hide the end.
class ChunkedEndWindow {
 public:
  ChunkedEndWindow();
  void push(std::string_view bytes);
  void push(char byte);
  bool ended() const;

 private:
  std::array<char, 7> last_{};
  std::uint8_t seen_ = 2;  // capped at 7
};

// Follows a chunked body through its framing, byte by byte across any number
// of pieces: size lines (extensions after ";" ignored), chunk data, the two
// bytes after each chunk's data, the last chunk and the trailer section up to
// its empty line. Size lines are read exactly as dechunk() reads them.
class ChunkedBodyScanner {
 public:
  enum class State : std::uint8_t { Running, Done, Broken };

  // Consumes bytes from `piece` until the body ends or the piece is used up;
  // returns how many bytes of `piece` belong to the body.
  std::size_t feed(std::string_view piece);
  State state() const { return state_; }

 private:
  enum class Step : std::uint8_t { SizeLine, Data, AfterData, TrailerLine };
  State state_ = State::Running;
  Step step_ = Step::SizeLine;
  std::string line_;                  // the size line read so far
  std::uint64_t remaining_ = 0;       // data bytes (or the 2 bytes after them) still to skip
  std::uint64_t trailer_length_ = 0;  // bytes of the current trailer line so far
  bool trailer_cr_ = false;           // the current trailer line's last byte is CR
};

// The completion test of a buffered message, run after every read on the
// growing buffer; it looks only at bytes it has not seen before. Once the
// head (up to the first CR LF CR LF) is in, its headers decide:
//  - a valid Content-Length: complete with that many body bytes (it wins
//    over chunked framing);
//  - chunked: complete at the end of the chunked body (last chunk and
//    trailer section included); when the chunk framing is broken, at the
//    first "\r\n0\r\n\r\n" in CR LF followed by the body;
//  - neither: a request is complete at its head; a response is complete at
//    its head for status 204 or 304, otherwise only at end of stream.
class MessageCompletion {
 public:
  explicit MessageCompletion(bool request) : request_(request) {}

  // `buffer` is the whole buffer so far; it only ever grows between calls.
  // Returns the length of the complete message (bytes after it belong to the
  // next message), or none while more bytes are needed.
  std::optional<std::size_t> update(std::string_view buffer);

  // The length of the head with its CR LF CR LF, once found.
  std::optional<std::size_t> head_length() const { return head_end_; }

 private:
  enum class Mode : std::uint8_t { Head, Length, Chunked, Pattern, UntilClose, Done };
  std::optional<std::size_t> pattern_scan(std::string_view buffer);

  bool request_;
  Mode mode_ = Mode::Head;
  std::size_t searched_ = 0;  // bytes already searched for the head's end
  std::optional<std::size_t> head_end_;
  std::uint64_t length_ = 0;
  std::size_t body_seen_ = 0;  // body bytes already fed to the scanner or window
  ChunkedBodyScanner scanner_;
  ChunkedEndWindow window_;
  std::optional<std::size_t> end_;
};

}  // namespace brelvo::proxy
