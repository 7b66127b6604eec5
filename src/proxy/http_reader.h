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
// Error texts: "HTTP read timeout", "HTTP message exceeds 16 MiB",
// "HTTP response ended before headers arrived", "HTTP response headers exceed
// 16 MiB", "peer closed connection without sending TLS close_notify" (a TLS
// peer that closed its TCP connection without the closing alert), or a read
// error's own text (io_error_text: "... (os error N)" for system errors). On failure the bytes read
// so far are dropped and the stream is left to the caller.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/result.h"
#include "proxy/http_framing.h"
#include "proxy/millis.h"

namespace brelvo::proxy {

inline constexpr std::size_t kMaxMessageBytes = 16777216;  // 16 MiB

struct ReadLimits {
  std::size_t read_size = 8192;
  MonoClock::duration read_timeout = std::chrono::seconds(30);
  std::size_t max_message = kMaxMessageBytes;
};

// One whole message as read_message_timed returns it.
struct ReadMessage {
  std::string bytes;  // exactly one message (head and body), or what came before end of stream
  std::optional<MonoClock::time_point> first_byte;  // none when no byte came
  // Bytes that arrived after the message's end: the start of the next
  // message on the same stream. Hand them to the next read.
  std::string leftover;
  // True when the stream reached its end during this read: no further
  // message can follow, so the caller reads no more (a read after the end
  // of a socket's stream may never complete).
  bool end_of_stream = false;
};

// A whole upstream response with its times; both are absent when no byte
// arrived.
struct TimedResponse {
  std::string bytes;
  std::optional<std::uint64_t> ttfb_ms;      // first byte minus the start instant
  std::optional<std::uint64_t> download_ms;  // end of the read minus the first byte
};

// An upstream response head and the body bytes that came with it.
struct ResponseHead {
  std::string head;  // up to and including the CR LF CR LF
  std::string rest;  // bytes read beyond the head; possibly empty
  MonoClock::time_point first_byte;
};

namespace detail {

using ReadOutcome = std::pair<boost::system::error_code, std::size_t>;

template <class S>
concept AsioReadStream = requires(S& s, boost::asio::mutable_buffer b) {
  s.async_read_some(b, boost::asio::as_tuple(boost::asio::use_awaitable));
};

// One read raced against `timeout`; none when the timer ended first (the
// read is then cancelled).
template <AsioReadStream Stream>
boost::asio::awaitable<std::optional<ReadOutcome>> timed_read(Stream& stream,
                                                              boost::asio::mutable_buffer buffer,
                                                              boost::asio::steady_timer& timer,
                                                              MonoClock::duration timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  timer.expires_after(timeout);
  auto result =
      co_await (stream.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable)) ||
                timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (result.index() == 1) co_return std::nullopt;
  auto [ec, n] = std::get<0>(result);
  co_return ReadOutcome{ec, n};
}

// True for the errors that mean an orderly end of stream.
bool is_end_of_stream(const boost::system::error_code& ec);

// The text of a read error: io_error_text, except that TLS's "stream
// truncated" gets the fixed close_notify text.
std::string read_error_text(const boost::system::error_code& ec);

// Splits `out.bytes` at `end`, moving what follows into `out.leftover`.
void cut_message(ReadMessage& out, std::size_t end);

}  // namespace detail

// Reads one whole message (see MessageCompletion for when it is complete).
// `carried` holds bytes already read from the stream for this message (the
// leftover of the previous read); they are looked at before any read, so a
// complete pipelined message is returned without reading. `request` is true
// for client requests and false for upstream responses.
// End of stream is no failure: the message is whatever was read (complete or
// not, possibly empty) and nothing is left over.
template <detail::AsioReadStream Stream>
boost::asio::awaitable<Result<ReadMessage>> read_message_timed(Stream& stream, bool request,
                                                               std::string carried = {},
                                                               ReadLimits limits = {}) {
  ReadMessage out;
  out.bytes = std::move(carried);
  MessageCompletion completion(request);
  if (!out.bytes.empty()) {
    out.first_byte = MonoClock::now();
    if (auto end = completion.update(out.bytes)) {
      if (*end > limits.max_message) co_return Error{"HTTP message exceeds 16 MiB"};
      detail::cut_message(out, *end);
      co_return out;
    }
  }
  std::vector<char> area(limits.read_size);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto read =
        co_await detail::timed_read(stream, boost::asio::buffer(area), timer, limits.read_timeout);
    if (!read) co_return Error{"HTTP read timeout"};
    auto [ec, n] = *read;
    const bool end_of_stream = n == 0 || detail::is_end_of_stream(ec);
    if (ec && !detail::is_end_of_stream(ec)) co_return Error{detail::read_error_text(ec)};
    if (n > 0) {
      if (!out.first_byte) out.first_byte = MonoClock::now();
      out.bytes.append(area.data(), n);
      if (auto end = completion.update(out.bytes)) {
        if (*end > limits.max_message) co_return Error{"HTTP message exceeds 16 MiB"};
        detail::cut_message(out, *end);
        co_return out;
      }
      if (out.bytes.size() > limits.max_message) co_return Error{"HTTP message exceeds 16 MiB"};
    }
    if (end_of_stream) {
      out.end_of_stream = true;
      co_return out;
    }
  }
}

// Reads one whole upstream response (read_message_timed in response mode;
// bytes after its end are dropped). `start` is the moment the request had
// been written; the times are whole milliseconds.
template <detail::AsioReadStream Stream>
boost::asio::awaitable<Result<TimedResponse>> read_response_timed(Stream& upstream,
                                                                  MonoClock::time_point start,
                                                                  ReadLimits limits = {}) {
  auto read = co_await read_message_timed(upstream, false, std::string(), limits);
  if (!read) co_return std::move(read).take_error();
  TimedResponse out;
  out.bytes = std::move(read->bytes);
  if (read->first_byte) {
    out.ttfb_ms = whole_ms(*read->first_byte - start);
    out.download_ms = whole_ms(MonoClock::now() - *read->first_byte);
  }
  co_return out;
}

// Reads up to the end of a response head. Fails at end of stream before the
// head is complete, and when the bytes read exceed `max_message` before the
// head's end is found.
template <detail::AsioReadStream Stream>
boost::asio::awaitable<Result<ResponseHead>> read_response_header(Stream& upstream,
                                                                  ReadLimits limits = {}) {
  std::string buffer;
  std::optional<MonoClock::time_point> first_byte;
  std::size_t searched = 0;
  std::vector<char> area(limits.read_size);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto read = co_await detail::timed_read(upstream, boost::asio::buffer(area), timer,
                                            limits.read_timeout);
    if (!read) co_return Error{"HTTP read timeout"};
    auto [ec, n] = *read;
    if (ec && !detail::is_end_of_stream(ec)) co_return Error{detail::read_error_text(ec)};
    if (n > 0) {
      if (!first_byte) first_byte = MonoClock::now();
      buffer.append(area.data(), n);
      if (buffer.size() > limits.max_message)
        co_return Error{"HTTP response headers exceed 16 MiB"};
      auto at = buffer.find("\r\n\r\n", searched >= 3 ? searched - 3 : 0);
      searched = buffer.size();
      if (at != std::string::npos) {
        ResponseHead out;
        out.rest = buffer.substr(at + 4);
        buffer.resize(at + 4);
        out.head = std::move(buffer);
        out.first_byte = *first_byte;
        co_return out;
      }
    }
    if (n == 0 || ec) co_return Error{"HTTP response ended before headers arrived"};
  }
}

}  // namespace brelvo::proxy
