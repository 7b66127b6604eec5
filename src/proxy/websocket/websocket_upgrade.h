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
#include "proxy/reader/http_reader.h"
#include "proxy/reader/read_error.h"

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
  // The parser's head, and for an answer that is not a 101 the body's data
  // (de-chunked).
  http::Response response;
  std::uint64_t size = 0;  // the answer's bytes as received (a 101: its head)
  std::string early;       // bytes after a 101 head (possibly the first frames)
  std::string interim{};   // 1xx heads (101 apart) that came before, as head_bytes writes them
  // The answer (not a 101) ended with the server's end of stream, so the
  // client connection ends with it.
  bool closed = false;
  bool cut = false;  // that end came inside its chunked body
  bool operator==(const UpgradeAnswer&) const = default;
};

// Fills the response side of a WebSocket flow from the answer's head:
// status, responseSize = `size`, responseHeaders, websocket (status 101),
// and for a 101 the scheme "wss" over TLS ("https" or "wss") and "ws"
// otherwise. durationMs and timing are the caller's.
void fill_upgrade_flow(model::Flow& flow, const http::Head& head, std::uint64_t size);

inline constexpr std::size_t kMaxUpgradeAnswer = 16777216;  // 16 MiB

// Reads the handshake answer from `upstream` (ProxyIo or any Asio read
// stream), 8192 bytes per read, each read within 30 s: a 101 head (the bytes
// after it are early server bytes), or another whole answer framed as
// http::MessageParser says. Fails with a ReadError: Timeout "WebSocket
// handshake timeout", Eof "WebSocket server closed during handshake" (end of
// stream before any byte), TooLarge "WebSocket handshake response exceeds 16
// MiB", Invalid "invalid response: {}" (a head or body the parser refuses,
// or a head cut off by the end of the stream), or read_error's. A body cut short by the end of the
// stream is returned with what came of it, `closed` set (and `cut` inside a
// chunked body).
template <class Stream>
boost::asio::awaitable<Result<UpgradeAnswer, ReadError>> read_upgrade_response(
    Stream& upstream, base::MonoClock::duration read_timeout = std::chrono::seconds(30)) {
  UpgradeAnswer out;
  std::string buffer;
  std::size_t used = 0;
  bool any = false;
  auto new_parser = [] {
    auto made = std::make_unique<http::MessageParser>(http::MessageParser::Role::Response);
    made->keep_body(true);
    made->limit_message(kMaxUpgradeAnswer);
    return made;
  };
  auto parser = new_parser();
  // The answer as a value once the parser has it whole (or the close ended
  // it): the head, and the body's data.
  auto take_answer = [&](std::size_t end) {
    const http::Head& head = parser->head();
    out.response.head = head;
    if (head.framing.kind == http::Framing::Kind::Chunked)
      out.response.body = std::move(parser->body());
    else
      out.response.body = buffer.substr(head.length, end - std::min(head.length, end));
    out.size = end;
  };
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
        if (status == 101) {
          out.response.head = parser->head();
          out.size = length;
          out.early = buffer.substr(length);
          co_return out;
        }
        if (status / 100 == 1) {
          auto interim = http::head_bytes(http::Response{parser->head(), {}});
          if (!interim)
            co_return ReadError{ReadFailure::Invalid, "invalid response: " + interim.error()};
          out.interim += *interim;
          buffer.erase(0, length);
          used = 0;
          parser = new_parser();
          continue;
        }
        if (!parser->done()) continue;  // feed the body bytes already here
      }
      if (finished && parser->head_done()) {
        take_answer(used);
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
      // A body cut short is what the server sent.
      out.cut = parser->end_of_stream(std::string_view(buffer).substr(used)) &&
                parser->head().framing.kind == http::Framing::Kind::Chunked;
      take_answer(buffer.size());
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
