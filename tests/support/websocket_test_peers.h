#pragma once
// Real peers for the WebSocket relay tests, all on one test io_context over
// loopback: a small WebSocket echo server (the upstream), a client, and the
// proxy side that connects the two through the code under test. Frames are
// read here with a reader of their own, which keeps whole payloads so that
// large messages can be checked byte for byte. (Temporaries are kept out of
// co_await expressions: g++ 12 mishandles some of them in coroutines.)
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/use_result.h"
#include "support/websocket_test_frames.h"

namespace brelvo::testing::ws {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using base::use_result;

struct ReadFrame {
  std::uint8_t opcode = 0;
  bool fin = false;
  bool rsv1 = false;
  std::string payload;  // unmasked
};

// Reads one whole frame; none at end of stream or on an error (`error` then
// holds the code, eof included).
template <class Stream>
net::awaitable<std::optional<ReadFrame>> read_frame(Stream& s,
                                                    boost::system::error_code* error = nullptr) {
  auto fail = [&](boost::system::error_code ec) {
    if (error) *error = ec;
    return std::optional<ReadFrame>();
  };
  std::array<unsigned char, 2> h;
  auto [ec, n] = co_await net::async_read(s, net::buffer(h), base::use_result);
  if (ec) co_return fail(ec);
  ReadFrame f;
  f.fin = h[0] & 0x80;
  f.rsv1 = h[0] & 0x40;
  f.opcode = h[0] & 0x0F;
  std::uint64_t length = h[1] & 0x7F;
  if (length >= 126) {
    std::array<unsigned char, 8> ext;
    const std::size_t width = length == 126 ? 2 : 8;
    auto [ec2, n2] = co_await net::async_read(s, net::buffer(ext.data(), width), base::use_result);
    if (ec2) co_return fail(ec2);
    length = 0;
    for (std::size_t i = 0; i < width; ++i) length = (length << 8) | ext[i];
  }
  std::array<unsigned char, 4> key{};
  const bool masked = h[1] & 0x80;
  if (masked) {
    auto [ec3, n3] = co_await net::async_read(s, net::buffer(key), base::use_result);
    if (ec3) co_return fail(ec3);
  }
  f.payload.resize(length);
  if (length > 0) {
    auto [ec4, n4] = co_await net::async_read(s, net::buffer(f.payload), base::use_result);
    if (ec4) co_return fail(ec4);
  }
  if (masked) {
    for (std::size_t i = 0; i < f.payload.size(); ++i)
      f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  }
  co_return f;
}

// Reads a message head byte by byte, so that nothing after it is consumed.
template <class Stream>
net::awaitable<std::string> read_head(Stream& s) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    auto [ec, n] = co_await net::async_read(s, net::buffer(&c, 1), base::use_result);
    if (ec) co_return head;
    head.push_back(c);
  }
  co_return head;
}

template <class Stream>
net::awaitable<bool> write(Stream& s, std::string_view bytes) {
  auto [ec, n] = co_await net::async_write(s, net::buffer(bytes), base::use_result);
  co_return !ec;
}

// What the echo server saw.
struct EchoLog {
  std::string request_head;
  int messages = 0;
  bool saw_end_of_stream = false;  // the client's side ended without a Close
  bool saw_close = false;
};

// The upstream: answers the upgrade with 101 (and, when `extensions` is not
// empty, that Sec-WebSocket-Extensions line) followed at once by a text
// frame "hello from server"; then echoes every data message as one frame with
// the first frame's RSV1 and the payload as received, answers Ping with Pong
// and Close with Close, after which it closes.
inline net::awaitable<void> echo_server(tcp::acceptor& acceptor, EchoLog& log,
                                        std::string extensions = "") {
  auto [aec, socket] = co_await acceptor.async_accept(base::use_result);
  if (aec) co_return;
  log.request_head = co_await read_head(socket);
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  if (!extensions.empty()) answer += "Sec-WebSocket-Extensions: " + extensions + "\r\n";
  const std::string hello = frame({.opcode = 1, .payload = "hello from server"});
  answer += "\r\n" + hello;
  if (!co_await write(socket, answer)) co_return;
  std::string message;
  std::uint8_t opcode = 0;
  bool rsv1 = false;
  for (;;) {
    boost::system::error_code ec;
    auto f = co_await read_frame(socket, &ec);
    if (!f) {
      log.saw_end_of_stream = ec == net::error::eof;
      co_return;
    }
    if (f->opcode == 8) {
      log.saw_close = true;
      const std::string close = frame({.opcode = 8, .payload = f->payload});
      const bool sent = co_await write(socket, close);
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      // Wait for the peer to close in turn, then close.
      if (sent) (void)co_await read_frame(socket);
      co_return;
    }
    if (f->opcode == 9) {
      const std::string pong = frame({.opcode = 10, .payload = f->payload});
      if (!co_await write(socket, pong)) co_return;
      continue;
    }
    if (f->opcode == 1 || f->opcode == 2) {
      opcode = f->opcode;
      rsv1 = f->rsv1;
      message.clear();
    }
    message += f->payload;
    if (!f->fin) continue;
    ++log.messages;
    const std::string echo = frame({.opcode = opcode, .payload = message, .rsv1 = rsv1});
    if (!co_await write(socket, echo)) co_return;
  }
}

}  // namespace brelvo::testing::ws
