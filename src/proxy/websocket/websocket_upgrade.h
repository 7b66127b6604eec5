#pragma once
// The WebSocket upgrade as the forwarding sees it: the test that a client
// request asks for one, the upgrade request sent upstream, the reading of the
// server's handshake answer, and the fields of the flow that records it. The
// relay that follows a 101 answer is proxy/websocket_relay.h.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include "base/result.h"
#include "http/message_parser.h"
#include "http/messages.h"
#include "model/flow.h"
#include "proxy/exchange/http_reader.h"
#include "proxy/exchange/read_error.h"

namespace brelvo::proxy {

// True when some "upgrade" header's value is "websocket" and some
// "connection" header lists the token "upgrade" among its comma-separated,
// trimmed tokens (names, values and tokens ASCII case-insensitive).
bool is_websocket_upgrade(const model::HeaderList& headers);

// The upgrade request for the upstream server, a head without a body:
// "{method} {path} HTTP/1.1", one "Host: {authority}" field, then the
// client's fields (`head`, as received) in order except Host,
// Proxy-Connection, Proxy-Authenticate and Proxy-Authorization; Connection,
// Upgrade and the Sec-WebSocket-* headers pass unchanged and no
// "Connection: close" is added. Bytes the client sent after its head are the
// caller's (held back as early client bytes until a 101 answer).
http::Request rewrite_upgrade_request(const http::Head& head, std::string_view method,
                                      std::string_view path, std::string_view authority);

// The server's handshake answer.
struct UpgradeAnswer {
  std::string head;       // up to CR LF CR LF for a 101; else the whole answer
  std::string early;      // bytes after a 101 head (possibly the first frames)
  std::string interim{};  // 1xx heads (101 apart) that came before the answer
  // The answer (not a 101) ended with the server's end of stream, so the
  // client connection ends with it.
  bool closed = false;
  bool operator==(const UpgradeAnswer&) const = default;
};

// Fills the response side of a WebSocket flow from the answer's head:
// status (none when the status line does not parse), responseSize,
// responseHeaders, websocket (status 101), and for a 101 the scheme "wss"
// over TLS ("https" or "wss") and "ws" otherwise. durationMs and timing are
// the caller's.
void fill_upgrade_flow(model::Flow& flow, std::string_view head);

inline constexpr std::size_t kMaxUpgradeAnswer = 16777216;  // 16 MiB

// Reads the handshake answer from `upstream` (ProxyIo or any Asio read
// stream), 8192 bytes per read, each read within 30 s: a 101 head (the bytes
// after it are early server bytes), or another whole answer framed as
// http::MessageParser says. Fails with a ReadError: Timeout "WebSocket
// handshake timeout", Eof "WebSocket server closed during handshake" (end of
// stream before any byte), TooLarge "WebSocket handshake response exceeds 16
// MiB", Invalid "invalid response: {}" (a head or body the parser refuses,
// or a head cut off by the end of the stream), or read_error's. A body cut short by the end of the
// stream is returned as it came, `closed` set.
// Writes the head at the start of `answer` (`head` its parse) with each
// folded field on one line, as the head's parse holds it.
inline void unfold_answer_head(std::string& answer, const http::Head& head) {
  const std::size_t length = std::min(head.length, answer.size());
  if (auto unfolded = http::unfolded_head(std::string_view(answer).substr(0, length), head))
    answer.replace(0, length, *unfolded);
}

template <class Stream>
boost::asio::awaitable<Result<UpgradeAnswer, ReadError>> read_upgrade_response(
    Stream& upstream, MonoClock::duration read_timeout = std::chrono::seconds(30)) {
  UpgradeAnswer out;
  std::string buffer;
  std::size_t used = 0;
  bool any = false;
  auto parser = std::make_unique<http::MessageParser>(http::MessageParser::Role::Response);
  ReadArea area(8192);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // Take apart what has come: interim heads, then the answer.
    for (;;) {
      std::optional<http::ParseError> invalid;
      const bool had_head = parser->head_done();
      const bool finished = detail::feed_parser(*parser, buffer, used, invalid, !had_head);
      if (invalid) co_return ReadError{ReadFailure::Invalid, "invalid response: " + invalid->text};
      if (!had_head && parser->head_done()) {
        const unsigned status = parser->head().status;
        const std::size_t length = parser->head().length;
        // A folded field goes on as the head's parse holds it, one line.
        auto head_out = [&] {
          std::string head = buffer.substr(0, length);
          if (auto unfolded = http::unfolded_head(head, parser->head())) return *unfolded;
          return head;
        };
        if (status == 101) {
          out.head = head_out();
          out.early = buffer.substr(length);
          co_return out;
        }
        if (status / 100 == 1) {
          out.interim += head_out();
          buffer.erase(0, length);
          used = 0;
          parser = std::make_unique<http::MessageParser>(http::MessageParser::Role::Response);
          continue;
        }
        if (!parser->done()) continue;  // feed the body bytes already here
      }
      if (finished && parser->head_done()) {
        out.head = buffer.substr(0, used);
        unfold_answer_head(out.head, parser->head());
        co_return out;
      }
      break;
    }
    auto read = co_await detail::timed_read(upstream, area.buffer(), timer, read_timeout);
    if (!read) co_return ReadError{ReadFailure::Timeout, "WebSocket handshake timeout"};
    auto [ec, n] = *read;
    if (ec && !detail::is_end_of_stream(ec)) co_return read_error(ec);
    if (n == 0) {
      if (!any) co_return ReadError{ReadFailure::Eof, "WebSocket server closed during handshake"};
      if (!parser->head_done())
        co_return ReadError{ReadFailure::Invalid, "invalid response: partial message"};
      (void)parser->end_of_stream();  // a body cut short is what the server sent
      out.head = std::move(buffer);
      unfold_answer_head(out.head, parser->head());
      out.closed = true;
      co_return out;
    }
    any = true;
    buffer.append(area.data(), n);
    if (buffer.size() + out.interim.size() > kMaxUpgradeAnswer)
      co_return ReadError{ReadFailure::TooLarge, "WebSocket handshake response exceeds 16 MiB"};
  }
}

}  // namespace brelvo::proxy
