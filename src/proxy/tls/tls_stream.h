#pragma once
// TlsStream: a TLS session over a TCP socket that keeps no transfer buffers
// of its own. OpenSSL reads and writes the socket's descriptor itself
// (non-blocking calls through a BIO of ours) and, with
// SSL_MODE_RELEASE_BUFFERS, holds its record buffers only while a record is
// partly read or written, so an idle session costs its SSL object alone.
// (Asio's ssl::stream keeps four 17 KiB buffers per stream for its whole
// life: two of its own and a BIO pair.)
//
// An Asio AsyncReadStream and AsyncWriteStream with the operations of
// asio's ssl::stream that the proxy uses, completing with the same codes:
//   - every operation takes any completion token, never completes inside
//     the call that starts it, and honours per-operation cancellation (the
//     operation ends with error::operation_aborted; a record partly written
//     by then makes the session unusable for writing);
//   - a read that meets the peer's close_notify ends with error::eof, one
//     that meets the end of TCP without it with ssl::error::stream_truncated;
//     a failed socket call ends with its system error, a TLS failure with
//     the library's error in asio's ssl category;
//   - async_shutdown sends close_notify without waiting for the peer's.
// At most one read and one write (or one handshake, or one shutdown) may be
// outstanding at a time, all started from the stream's executor (one
// connection's strand). The SSL object is owned by the stream.
#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/system/error_code.hpp>

#include "base/result.h"
#include "proxy/tls/first_buffer.h"

namespace brelvo::proxy {

class TlsStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using next_layer_type = boost::asio::ip::tcp::socket;
  using lowest_layer_type = boost::asio::ip::tcp::socket;
  using handshake_type = boost::asio::ssl::stream_base::handshake_type;
  using ErrorCode = boost::system::error_code;

  // A session over `socket` (connected) with the configuration of `context`,
  // which must outlive the stream. Fails only when the library cannot make
  // the SSL object (out of memory); the socket is closed then.
  static Result<TlsStream> make(boost::asio::ip::tcp::socket socket,
                                boost::asio::ssl::context& context);

  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&& other) noexcept;
  ~TlsStream();

  // The session, for settings (certificate, SNI, verification) before the
  // handshake and for its state after. Never null; owned by the stream.
  SSL* native_handle() const;

  // The TCP connection underneath, for socket options, endpoints and close.
  // Bytes must not be read or written through it directly.
  boost::asio::ip::tcp::socket& next_layer() { return socket_; }
  boost::asio::ip::tcp::socket& lowest_layer() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  // The TLS handshake in role `type`; completes with (ErrorCode).
  template <class Token>
  auto async_handshake(handshake_type type, Token&& token) {
    begin_handshake(type, {});
    return start<void(ErrorCode)>(Kind::Handshake, boost::asio::mutable_buffer(),
                                  std::forward<Token>(token));
  }

  // The handshake, with `early` the first bytes already read from the
  // peer; completes with (ErrorCode, bytes of `early` the handshake used).
  // Bytes it did not use are the start of what the first read returns.
  template <class Token>
  auto async_handshake(handshake_type type, boost::asio::const_buffer early, Token&& token) {
    const std::size_t given = begin_handshake(type, early);
    return start<void(ErrorCode, std::size_t)>(
        Kind::Handshake, boost::asio::mutable_buffer(nullptr, given), std::forward<Token>(token));
  }

  // Reads at least one byte into the first non-empty buffer (none for an
  // empty one); completes with (ErrorCode, bytes read).
  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return start<void(ErrorCode, std::size_t)>(
        Kind::Read, first_buffer<boost::asio::mutable_buffer>(buffers), std::forward<Token>(token));
  }

  // Writes at least one byte of the first non-empty buffer (one record at
  // most); completes with (ErrorCode, bytes written).
  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    const boost::asio::const_buffer buffer = first_buffer<boost::asio::const_buffer>(buffers);
    const boost::asio::mutable_buffer as_mutable(const_cast<void*>(buffer.data()), buffer.size());
    return start<void(ErrorCode, std::size_t)>(Kind::Write, as_mutable, std::forward<Token>(token));
  }

  // Sends close_notify (not waiting for the peer's); completes with
  // (ErrorCode). TCP stays open both ways; reading goes on as before.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return start<void(ErrorCode)>(Kind::Shutdown, boost::asio::mutable_buffer(),
                                  std::forward<Token>(token));
  }

  // Implementation of the operations; not for callers.
  enum class Kind { Handshake, Read, Write, Shutdown };
  struct Step {
    enum class Next { Done, WaitRead, WaitWrite } next = Next::Done;
    ErrorCode ec;
    std::size_t bytes = 0;
  };
  // One attempt at `kind` with the socket as it is now: done, or the
  // readiness to wait for before the next attempt.
  Step step(Kind kind, boost::asio::mutable_buffer buffer);
  // Bytes of the early data given to the handshake that are still unread.
  std::size_t early_left() const;

  struct Core;

 private:
  TlsStream(boost::asio::ip::tcp::socket socket, std::unique_ptr<Core> core);

  // Puts `early` ahead of the socket's bytes and sets the role; returns
  // early.size().
  std::size_t begin_handshake(handshake_type type, boost::asio::const_buffer early);

  template <class Signature, class Token>
  auto start(Kind kind, boost::asio::mutable_buffer buffer, Token&& token);

  std::unique_ptr<Core> core_;  // the session and its BIO's state; stays put across moves
  boost::asio::ip::tcp::socket socket_;
};

namespace tls_stream_detail {

// One operation: attempts, waits for the socket's readiness in between,
// completion posted when no wait came first.
template <class Signature>
struct Operation {
  TlsStream& stream;
  TlsStream::Kind kind;
  boost::asio::mutable_buffer buffer;  // for a handshake with early data: its size alone
  TlsStream::Step result;
  bool waited = false;
  bool finishing = false;

  template <class Self>
  void operator()(Self& self, boost::system::error_code waited_ec = {}) {
    using Next = TlsStream::Step::Next;
    if (!finishing) {
      if (waited_ec) {
        result = {Next::Done, waited_ec, 0};
      } else {
        result = stream.step(kind, buffer);
      }
      if (result.next != Next::Done) {
        waited = true;
        const auto wait = result.next == Next::WaitRead ? boost::asio::socket_base::wait_read
                                                        : boost::asio::socket_base::wait_write;
        stream.next_layer().async_wait(wait, std::move(self));
        return;
      }
      if (!waited) {
        finishing = true;
        boost::asio::post(stream.get_executor(), std::move(self));
        return;
      }
    }
    if constexpr (std::is_same_v<Signature, void(boost::system::error_code)>) {
      self.complete(result.ec);
    } else if (kind == TlsStream::Kind::Handshake) {
      self.complete(result.ec, buffer.size() - stream.early_left());
    } else {
      self.complete(result.ec, result.bytes);
    }
  }
};

}  // namespace tls_stream_detail

template <class Signature, class Token>
auto TlsStream::start(Kind kind, boost::asio::mutable_buffer buffer, Token&& token) {
  return boost::asio::async_compose<Token, Signature>(
      tls_stream_detail::Operation<Signature>{*this, kind, buffer, {}}, token, socket_);
}

}  // namespace brelvo::proxy
