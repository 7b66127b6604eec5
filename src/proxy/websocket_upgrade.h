#pragma once
// The WebSocket upgrade as the forwarding sees it: the test that a client
// request asks for one, the upgrade request sent upstream, the reading of the
// server's handshake answer, and the fields of the flow that records it. The
// relay that follows a 101 answer is proxy/websocket_relay.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "model/flow.h"
#include "model/result.h"
#include "proxy/http_reader.h"

namespace brelvo::proxy {

// True when some "upgrade" header's value is "websocket" and some
// "connection" header lists the token "upgrade" among its comma-separated,
// trimmed tokens (names, values and tokens ASCII case-insensitive).
bool is_websocket_upgrade(const model::HeaderList& headers);

// The upgrade request for the upstream server: "{method} {path} HTTP/1.1",
// one "Host: {authority}" line, then the client's header lines in order
// except Host, Proxy-Connection, Proxy-Authenticate and
// Proxy-Authorization; Connection, Upgrade and the Sec-WebSocket-* headers
// pass unchanged and no "Connection: close" is added. `raw` is the client's
// request; its request line and any bytes after the head are not used (the
// caller holds those back as early client bytes until a 101 answer).
std::string rewrite_upgrade_request(std::string_view raw, std::string_view method,
                                    std::string_view path, std::string_view authority);

// The server's handshake answer.
struct UpgradeAnswer {
  std::string head;   // up to CR LF CR LF for a 101; else the whole answer
  std::string early;  // bytes after a 101 head (possibly the first frames)
  bool operator==(const UpgradeAnswer&) const = default;
};

// Decides, read after read, whether the answer is complete: a 101 head (cut
// there, the rest early), or another answer whose body is complete by its
// first Content-Length or by the last chunk of a chunked body (returned
// whole). Looks only at bytes it has not seen before.
class UpgradeAnswerScan {
 public:
  // `buffer` is the whole answer so far; it only grows between calls.
  std::optional<UpgradeAnswer> update(std::string_view buffer);

 private:
  std::size_t searched_ = 0;               // bytes searched for the head's end
  std::optional<std::size_t> body_start_;  // after CR LF CR LF, once found
  std::optional<std::uint64_t> length_;    // a valid first Content-Length
  bool chunked_ = false;
  std::size_t chunk_searched_ = 0;  // body bytes searched for the last chunk
};

// The same test on a whole buffer at once.
std::optional<UpgradeAnswer> complete_upgrade_answer(std::string_view buffer);

// Fills the response side of a WebSocket flow from the answer's head:
// status (none when the status line does not parse), responseSize,
// responseHeaders, websocket (status 101), and for a 101 the scheme "wss"
// over TLS ("https" or "wss") and "ws" otherwise. durationMs and timing are
// the caller's.
void fill_upgrade_flow(model::Flow& flow, std::string_view head);

inline constexpr std::size_t kMaxUpgradeAnswer = 16777216;  // 16 MiB

// Reads the handshake answer from `upstream` (ProxyIo or any Asio read
// stream), 8192 bytes per read, each read within 30 s. Fails with
// "WebSocket handshake timeout", "WebSocket server closed during handshake"
// (end of stream before any byte), "WebSocket handshake response exceeds 16
// MiB", or a read error's text. End of stream after some bytes returns them
// whole as the head.
template <class Stream>
boost::asio::awaitable<Result<UpgradeAnswer>> read_upgrade_response(
    Stream& upstream, MonoClock::duration read_timeout = std::chrono::seconds(30)) {
  std::string buffer;
  UpgradeAnswerScan scan;
  std::vector<char> area(8192);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto read = co_await detail::timed_read(upstream, boost::asio::buffer(area), timer,
                                            read_timeout);
    if (!read) co_return Error{"WebSocket handshake timeout"};
    auto [ec, n] = *read;
    if (ec && !detail::is_end_of_stream(ec)) co_return Error{detail::read_error_text(ec)};
    if (n == 0) {
      if (buffer.empty()) co_return Error{"WebSocket server closed during handshake"};
      co_return UpgradeAnswer{std::move(buffer), {}};
    }
    buffer.append(area.data(), n);
    if (buffer.size() > kMaxUpgradeAnswer)
      co_return Error{"WebSocket handshake response exceeds 16 MiB"};
    if (auto answer = scan.update(buffer)) co_return std::move(*answer);
  }
}

}  // namespace brelvo::proxy
