#include "proxy/connection/clienthello.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "base/use_result.h"
#include "base/utf8.h"
#include "proxy/upstream/timed_io.h"

namespace brelvo::proxy::clienthello {
namespace {

namespace net = boost::asio;
using Bytes = std::span<const std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kClientHello = 1;
constexpr std::uint16_t kServerNameExtension = 0;
constexpr std::uint8_t kHostNameType = 0;
constexpr std::uint16_t kAlpnExtension = 16;
constexpr auto kPeekLimit = std::chrono::seconds(2);
constexpr auto kIdlePause = std::chrono::milliseconds(5);

// Callers check `at + 2 <= bytes.size()` (or `+ 3`) first.
std::size_t u16_at(Bytes bytes, std::size_t at) {
  return (std::size_t{bytes[at]} << 8) | bytes[at + 1];
}
std::size_t u24_at(Bytes bytes, std::size_t at) {
  return (std::size_t{bytes[at]} << 16) | (std::size_t{bytes[at + 1]} << 8) | bytes[at + 2];
}

std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void parse_server_name(Bytes data, ParsedClientHello& out) {
  if (data.size() < 2) return;
  const std::size_t list_end = u16_at(data, 0) + 2;
  if (list_end < 5 || list_end > data.size()) return;  // list length at least 3
  std::size_t at = 2;
  while (at + 3 <= list_end) {
    const std::uint8_t type = data[at];
    const std::size_t length = u16_at(data, at + 1);
    const std::size_t name_end = at + 3 + length;
    if (name_end > list_end) return;
    const std::string_view name = as_text(data.subspan(at + 3, length));
    if (type == kHostNameType && !out.sni && base::is_valid_utf8(name)) {
      out.sni = std::string(name);
    }
    at = name_end;
  }
}

void parse_alpn(Bytes data, ParsedClientHello& out) {
  if (data.size() < 2) return;
  const std::size_t list_length = u16_at(data, 0);
  const std::size_t list_end = list_length + 2;
  if (list_length == 0 || list_end > data.size()) return;
  std::size_t at = 2;
  while (at < list_end) {
    const std::size_t length = data[at];
    const std::size_t name_end = at + 1 + length;
    if (name_end > list_end) return;
    out.alpn.push_back(base::to_utf8_lossy(as_text(data.subspan(at + 1, length))));
    at = name_end;
  }
}

}  // namespace

void parse_extensions(Bytes block, ParsedClientHello& out) {
  std::size_t at = 0;
  while (at + 4 <= block.size()) {
    const std::size_t type = u16_at(block, at);
    const std::size_t length = u16_at(block, at + 2);
    if (at + 4 + length > block.size()) return;
    const Bytes data = block.subspan(at + 4, length);
    if (type == kServerNameExtension) {
      parse_server_name(data, out);
    } else if (type == kAlpnExtension) {
      parse_alpn(data, out);
    }
    at += 4 + length;
  }
}

ParsedClientHello parse_client_hello(Bytes bytes) {
  const std::size_t n = bytes.size();
  if (n < 5 || bytes[0] != kHandshakeRecord) return {};
  const std::size_t record_length = u16_at(bytes, 3);
  if (n < record_length + 5 || record_length < 4 || bytes[5] != kClientHello) return {};
  const std::size_t hello_length = u24_at(bytes, 6);
  if (hello_length + 4 > record_length) return {};  // continues in a later record
  // The whole handshake body lies inside the bytes: 9 + L <= 5 + R <= n.
  const Bytes body = bytes.subspan(9, hello_length);
  const std::size_t length = body.size();
  if (length < 35) return {};
  const std::size_t session_id_length = body[34];
  if (session_id_length + 37 > length) return {};
  const std::size_t cipher_suites_length = u16_at(body, session_id_length + 35);
  const std::size_t compression_at = session_id_length + 37 + cipher_suites_length;
  if (compression_at >= length) return {};
  const std::size_t extensions_at = compression_at + 1 + body[compression_at];
  if (extensions_at + 2 > length) return {};
  const std::size_t extensions_length = u16_at(body, extensions_at);
  if (extensions_at + 2 + extensions_length > length) return {};

  ParsedClientHello out;
  out.complete = true;
  parse_extensions(body.subspan(extensions_at + 2, extensions_length), out);
  return out;
}

ParsedClientHello parse_client_hello(std::string_view bytes) {
  return parse_client_hello(
      Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

net::awaitable<ParsedClientHello> peek_client_hello(net::ip::tcp::socket& socket) {
  return client_hello_after(socket, {});
}

net::awaitable<ParsedClientHello> client_hello_after(net::ip::tcp::socket& socket,
                                                     std::string_view early) {
  // The bytes the caller already read come first; each peek fills the rest
  // of the buffer with what is still queued behind them.
  std::array<std::uint8_t, kPeekBufferBytes> buffer{};
  const std::size_t held = std::min(early.size(), buffer.size());
  std::copy_n(early.data(), held, buffer.data());
  const auto queued = net::buffer(buffer.data() + held, buffer.size() - held);
  const Bytes all_early(reinterpret_cast<const std::uint8_t*>(early.data()), early.size());
  std::size_t seen = held;
  const auto deadline = Clock::now() + kPeekLimit;
  net::steady_timer timer(socket.get_executor());

  for (;;) {
    // A whole record the caller holds is parsed from its bytes, which may go
    // past the buffer.
    const Bytes peeked = early.size() > held ? all_early : Bytes(buffer.data(), seen);
    ParsedClientHello parsed = parse_client_hello(peeked);
    if (parsed.complete) co_return parsed;
    if (!peeked.empty() && peeked[0] != kHandshakeRecord) co_return parsed;
    if (peeked.size() > 4) {
      const std::size_t record_length = u16_at(peeked, 3);
      if (record_length > kMaxRecordLength || peeked.size() >= record_length + 5) co_return parsed;
    }
    if (Clock::now() >= deadline) co_return parsed;

    // (The timer cancels the peek: no second task races it.)
    const TimedOutcome peek =
        co_await within_timeout(timer, deadline - Clock::now(), [&](auto token) {
          return socket.async_receive(queued, net::socket_base::message_peek, std::move(token));
        });
    if (peek.timed_out) co_return parsed;  // the deadline passed
    const std::size_t n = peek.n;
    if (peek.ec || n == 0) co_return parsed;  // a failed peek, or the client closed
    if (held + n > seen) {
      seen = held + n;
      continue;
    }
    // Nothing new is queued yet.
    timer.expires_at(std::min(Clock::now() + kIdlePause, deadline));
    co_await timer.async_wait(base::use_result);
  }
}

}  // namespace brelvo::proxy::clienthello
