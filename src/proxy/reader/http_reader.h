#pragma once
// The buffered HTTP/1.x readers of the proxy: a whole client request, a
// whole upstream response, or an upstream response head. Every read asks for
// `read_size` bytes under its own `read_timeout` timer (an idle time-out, not
// a total), and one buffered message, head and body together, may hold at
// most `max_message` bytes (exactly that many is accepted).
//
// The readers are templates over any Asio read stream with per-operation
// cancellation: tcp::socket, ssl::stream<tcp::socket> and the upstream
// ProxyIo. Each runs inside the one task that owns its stream and must run on
// that stream's executor.
//
// Failures are ReadErrors (proxy/reader/read_error.h): Timeout "HTTP
// read timeout", TooLarge "HTTP message exceeds 16 MiB" or "HTTP response
// headers exceed 16 MiB", Cut "HTTP response ended before headers arrived",
// Invalid "invalid response: {}", TlsTruncated "peer closed connection
// without sending TLS close_notify" (a TLS peer that closed its TCP
// connection without the closing alert), or a read error's own text
// (io_error_text: "... (os error N)" for system errors) as Reset or Other.
// On failure the bytes read so far are dropped (but for a request that timed
// out once its head was whole: ReadError::partial) and the stream is left to
// the caller.
#include <algorithm>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/mono_clock.h"
#include "base/result.h"
#include "base/use_result.h"
#include "http/message_parser.h"
#include "http/messages.h"
#include "proxy/reader/read_error.h"
#include "proxy/upstream/timed_io.h"

namespace brelvo::proxy {

inline constexpr std::size_t kMaxMessageBytes = 16777216;  // 16 MiB

// The size of the first read of a request while nothing of it has arrived:
// that read may wait long (an idle keep-alive connection), so it gets a
// small area; the later ones get ReadLimits::read_size.
inline constexpr std::size_t kFirstRead = 1024;
// The size of the first read of a response. The answer follows the request
// just sent (a slow server holds the area a while), and a small answer's
// head and body arrive together: read in one piece, they go on to the
// client in one write (and one TLS record) rather than two. At most a
// thread cache's largest size class.
inline constexpr std::size_t kFirstResponseRead = 4096;

struct ReadLimits {
  std::size_t read_size = 8192;
  base::MonoClock::duration read_timeout = std::chrono::seconds(30);
  std::size_t max_message = kMaxMessageBytes;
  // When set, the whole head must have come within this time of the call
  // (a head trickled a byte at a time is not held for ever).
  std::optional<base::MonoClock::duration> head_timeout;
  // When set, the body must come at this pace once the head is whole: by
  // `allowance` after the head's end plus one second for every `min_rate`
  // bytes received since (a body trickled a byte at a time is not held for
  // ever, a slow but steady upload goes on).
  struct BodyPace {
    base::MonoClock::duration allowance;
    std::uint64_t min_rate = 1;  // bytes per second
  };
  std::optional<BodyPace> body_pace;
  // When set, a time-out before any byte of the message came is no failure
  // but an idle end: the result is empty with `idle` set.
  bool quiet_idle = false;
};

// One whole message as read_message_timed returns it.
struct ReadMessage {
  // Exactly one message (head and body, as received, except that a field
  // folded over several lines is on one; empty lines before a request line
  // left out), or what came before the end of the stream.
  std::string bytes;
  std::optional<base::MonoClock::time_point> first_byte;  // none when no byte came
  // Bytes that arrived after the message's end: the start of the next
  // message on the same stream. Hand them to the next read.
  std::string leftover;
  // True when the stream reached its end during this read: no further
  // message can follow, so the caller reads no more (a read after the end
  // of a socket's stream may never complete).
  bool end_of_stream = false;
  // True when ReadLimits::quiet_idle timed out before any byte came.
  bool idle = false;
  // The parsed head, once it was whole and valid.
  std::optional<http::Head> head;
  // The data of a chunked body (de-chunked), when the message is complete;
  // a body framed otherwise is the bytes after the head.
  std::string body;
  // Set when `bytes` are not one whole valid message: the parser refused
  // them, or the stream ended inside the message.
  std::optional<http::ParseError> invalid;
  // True when the stream ended inside a response's chunked body (`body` then
  // holds the data of the chunks that came).
  bool cut = false;
};

// A whole upstream response with its times; both are absent when no byte
// arrived.
struct TimedResponse {
  std::string bytes;
  std::optional<std::uint64_t> ttfb_ms;      // first byte minus the start instant
  std::optional<std::uint64_t> download_ms;  // end of the read minus the first byte
  std::optional<http::ParseError> invalid;   // as ReadMessage::invalid
  // The final answer as a value (the parser's head and the body's data),
  // when its head came and was valid.
  std::optional<http::Response> response;
};

// Where an upstream response head ended (the head itself is the parser's),
// and the bytes read after it.
struct ResponseHead {
  std::size_t head_size = 0;  // the head's bytes as received, the CR LF CR LF included
  std::string rest;           // bytes read beyond the head; possibly empty
  base::MonoClock::time_point first_byte;
};

// The area a socket read fills. Its bytes are never read before a read
// wrote them, so it is not zeroed when it is made or grown (a message's read
// area grows to ReadLimits::read_size at its second read).
class ReadArea {
 public:
  ReadArea() = default;
  explicit ReadArea(std::size_t size) { grow(size); }
  // At least `size` bytes from now on; the bytes held so far are dropped.
  void grow(std::size_t size) {
    if (size <= size_) return;
    data_ = std::make_unique_for_overwrite<char[]>(size);
    size_ = size;
  }
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  boost::asio::mutable_buffer buffer() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

namespace detail {

using ReadOutcome = std::pair<boost::system::error_code, std::size_t>;

template <class S>
concept AsioReadStream = requires(S& s, boost::asio::mutable_buffer b) {
  s.async_read_some(b, base::use_result);
};

// One read raced against `timeout`; none when the timer ended first (the
// read is then cancelled). A cancellation of the calling task reaches the
// read as it would without the timer.
template <AsioReadStream Stream>
boost::asio::awaitable<std::optional<ReadOutcome>> timed_read(Stream& stream,
                                                              boost::asio::mutable_buffer buffer,
                                                              boost::asio::steady_timer& timer,
                                                              base::MonoClock::duration timeout) {
  TimedOutcome read = co_await within_timeout(
      timer, timeout, [&](auto token) { return stream.async_read_some(buffer, token); });
  if (read.timed_out && (read.ec || read.n == 0)) co_return std::nullopt;
  co_return ReadOutcome{read.ec, read.n};
}

// True for the errors that mean an orderly end of stream.
bool is_end_of_stream(const boost::system::error_code& ec);

// The time-out of the next read: the idle limit, or less when `deadline`
// (of the head or of the body) comes first; zero once it has passed.
base::MonoClock::duration next_read_timeout(const ReadLimits& limits,
                                            std::optional<base::MonoClock::time_point> deadline);

// Where the body of a message must have come by under `pace`: `start` (the
// head's end) plus the allowance plus `received` bytes at the minimum rate.
base::MonoClock::time_point body_deadline(const ReadLimits::BodyPace& pace,
                                          base::MonoClock::time_point start,
                                          std::uint64_t received);

// Feeds `buffer` from `used` on into the parser; true when the parser is
// done or refused the bytes (then `out.invalid` is set).
bool feed_parser(http::MessageParser& parser, const std::string& buffer, std::size_t& used,
                 std::optional<http::ParseError>& invalid, bool stop_at_head = false);

// Fills `out` from the buffer once the message ended: its bytes, leftover,
// head and body.
void finish_message(ReadMessage& out, std::string& buffer, std::size_t used,
                    http::MessageParser& parser);

}  // namespace detail

// Reads one whole message, framed as http::MessageParser says: a request is
// complete at the end of its head or of its body; a response likewise, or at
// the end of the stream when its body runs until close. `carried` holds
// bytes already read from the stream for this message (the leftover of the
// previous read); they are looked at before any read, so a complete
// pipelined message is returned without reading. `request` is true for
// client requests and false for upstream responses; `head_request` tells
// that a response answers a HEAD request.
// End of stream is no failure: with no byte the message is empty; inside a
// request, or inside a response's head, the bytes are returned with
// `invalid` set; inside a response's body they are returned as they are. A message the parser
// refuses is returned at once with `invalid` set. Failures are the read
// time-out (the idle limit, the head's deadline, the body's pace), a read
// error and the size limit.
template <detail::AsioReadStream Stream>
boost::asio::awaitable<Result<ReadMessage, ReadError>> read_message_timed(
    Stream& stream, bool request, std::string carried = {}, ReadLimits limits = {},
    bool head_request = false) {
  ReadMessage out;
  http::MessageParser parser(
      request ? http::MessageParser::Role::Request : http::MessageParser::Role::Response,
      head_request);
  parser.keep_body(true);
  parser.limit_message(limits.max_message);
  std::string buffer = std::move(carried);
  std::size_t used = 0;
  std::optional<base::MonoClock::time_point> head_deadline;
  if (limits.head_timeout) head_deadline = base::MonoClock::now() + *limits.head_timeout;
  std::optional<base::MonoClock::time_point> body_start;  // the head's end, with a body pace
  std::size_t body_base = 0;                              // the buffer's size then
  auto oversized = [&] { return buffer.size() - (used - parser.consumed()) > limits.max_message; };
  if (!buffer.empty()) {
    out.first_byte = base::MonoClock::now();
    if (detail::feed_parser(parser, buffer, used, out.invalid)) {
      if (parser.consumed() > limits.max_message)
        co_return ReadError{ReadFailure::TooLarge, "HTTP message exceeds 16 MiB"};
      detail::finish_message(out, buffer, used, parser);
      co_return out;
    }
  }
  const std::size_t first_read = request ? kFirstRead : kFirstResponseRead;
  ReadArea area(buffer.empty() ? std::min(first_read, limits.read_size) : limits.read_size);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    std::optional<base::MonoClock::time_point> deadline = head_deadline;
    if (parser.head_done()) {
      head_deadline.reset();
      deadline.reset();
      if (limits.body_pace) {
        if (!body_start) {
          body_start = base::MonoClock::now();
          body_base = buffer.size();
        }
        deadline = detail::body_deadline(*limits.body_pace, *body_start, buffer.size() - body_base);
      }
    }
    const auto timeout = detail::next_read_timeout(limits, deadline);
    if (!buffer.empty()) area.grow(limits.read_size);
    auto read = co_await detail::timed_read(stream, area.buffer(), timer, timeout);
    if (!read) {
      if (limits.quiet_idle && buffer.size() == used && parser.consumed() == 0) {
        out.idle = true;
        co_return out;
      }
      ReadError timed_out{ReadFailure::Timeout, "HTTP read timeout"};
      if (request && parser.head_done()) {
        timed_out.partial = std::move(buffer);
        timed_out.first_byte = out.first_byte;
      }
      co_return timed_out;
    }
    auto [ec, n] = *read;
    const bool end_of_stream = n == 0 || detail::is_end_of_stream(ec);
    if (ec && !detail::is_end_of_stream(ec)) co_return read_error(ec);
    if (n > 0) {
      if (!out.first_byte) out.first_byte = base::MonoClock::now();
      buffer.append(area.data(), n);
      if (detail::feed_parser(parser, buffer, used, out.invalid)) {
        if (parser.consumed() > limits.max_message)
          co_return ReadError{ReadFailure::TooLarge, "HTTP message exceeds 16 MiB"};
        detail::finish_message(out, buffer, used, parser);
        co_return out;
      }
      if (oversized()) co_return ReadError{ReadFailure::TooLarge, "HTTP message exceeds 16 MiB"};
    }
    if (end_of_stream) {
      out.end_of_stream = true;
      // Nothing but empty lines, or nothing at all: no message.
      if (parser.consumed() == 0 && buffer.size() == used) {
        buffer.clear();
        used = 0;
        out.first_byte.reset();
        co_return out;
      }
      // A request cut off is refused; so is a response whose head was cut
      // off. A response body cut short by the server's close is what the
      // server sent: the caller sees `end_of_stream`.
      auto refused = parser.end_of_stream(std::string_view(buffer).substr(used));
      if (!refused && parser.done()) used = buffer.size();  // the bytes it took
      if (refused && (request || !parser.head_done())) out.invalid = std::move(refused);
      out.cut =
          refused && !out.invalid && parser.head().framing.kind == http::Framing::Kind::Chunked;
      detail::finish_message(out, buffer, used, parser);
      co_return out;
    }
  }
}

// Reads one whole upstream response (read_message_timed in response mode;
// bytes after its end are dropped; 1xx answers before the final one, 101
// apart, are skipped). `start` is the moment the request had been written;
// the times are whole milliseconds.
template <detail::AsioReadStream Stream>
boost::asio::awaitable<Result<TimedResponse, ReadError>> read_response_timed(
    Stream& upstream, base::MonoClock::time_point start, ReadLimits limits = {},
    bool head_request = false) {
  std::string carried;
  std::optional<base::MonoClock::time_point> first_byte;
  for (;;) {
    auto read =
        co_await read_message_timed(upstream, false, std::move(carried), limits, head_request);
    if (!read) co_return std::move(read).take_error();
    if (!first_byte) first_byte = read->first_byte;
    const bool interim = !read->invalid && read->head && read->head->status / 100 == 1 &&
                         read->head->status != 101 && !read->end_of_stream;
    if (interim) {
      carried = std::move(read->leftover);
      continue;
    }
    TimedResponse out;
    if (read->head && !read->invalid) {
      out.response.emplace();
      out.response->head = *read->head;
      out.response->body =
          read->head->framing.kind == http::Framing::Kind::Chunked
              ? std::move(read->body)
              : read->bytes.substr(std::min(read->head->length, read->bytes.size()));
    }
    out.bytes = std::move(read->bytes);
    out.invalid = std::move(read->invalid);
    if (first_byte) {
      out.ttfb_ms = base::whole_ms(*first_byte - start);
      out.download_ms = base::whole_ms(base::MonoClock::now() - *first_byte);
    }
    co_return out;
  }
}

// Reads up to the end of a response head into `parser` (a response parser
// not yet fed). `carried` holds bytes already read. Fails at end of stream
// before the head is complete, when the bytes read exceed `max_message`
// before the head's end is found, and when the parser refuses the head
// (the text "invalid response: {}" with the parser's reason).
template <detail::AsioReadStream Stream>
boost::asio::awaitable<Result<ResponseHead, ReadError>> read_response_header(
    Stream& upstream, http::MessageParser& parser, std::string carried = {},
    ReadLimits limits = {}) {
  std::string buffer = std::move(carried);
  std::size_t used = 0;
  std::optional<base::MonoClock::time_point> first_byte;
  std::optional<http::ParseError> invalid;
  using Answer = Result<ResponseHead, ReadError>;
  auto head_ready = [&]() -> std::optional<Answer> {
    detail::feed_parser(parser, buffer, used, invalid, true);
    if (invalid)
      return Answer(ReadError{ReadFailure::Invalid, "invalid response: " + invalid->text});
    if (!parser.head_done()) return std::nullopt;
    ResponseHead out;
    out.head_size = parser.head().length;
    out.rest = buffer.substr(out.head_size);
    out.first_byte = *first_byte;
    return Answer(std::move(out));
  };
  if (!buffer.empty()) {
    first_byte = base::MonoClock::now();
    if (auto ready = head_ready()) co_return std::move(*ready);
  }
  ReadArea area(buffer.empty() ? std::min(kFirstResponseRead, limits.read_size) : limits.read_size);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (!buffer.empty()) area.grow(limits.read_size);
    auto read = co_await detail::timed_read(upstream, area.buffer(), timer, limits.read_timeout);
    if (!read) co_return ReadError{ReadFailure::Timeout, "HTTP read timeout"};
    auto [ec, n] = *read;
    if (ec && !detail::is_end_of_stream(ec)) co_return read_error(ec);
    if (n > 0) {
      if (!first_byte) first_byte = base::MonoClock::now();
      buffer.append(area.data(), n);
      if (buffer.size() > limits.max_message)
        co_return ReadError{ReadFailure::TooLarge, "HTTP response headers exceed 16 MiB"};
      if (auto ready = head_ready()) co_return std::move(*ready);
    }
    if (n == 0 || ec)
      co_return ReadError{ReadFailure::Cut, "HTTP response ended before headers arrived"};
  }
}

}  // namespace brelvo::proxy
