#pragma once
// ProxyIo: the upstream byte stream, one interface over the two kinds of
// upstream connection (plain TCP, and client-side TLS over TCP). The caller
// owns it exclusively behind a std::unique_ptr and never learns which kind it
// holds; dropping it closes the connection. Each operation is exactly the
// underlying stream's own; nothing is buffered here.
//
// ProxyIo is an Asio AsyncReadStream and AsyncWriteStream: every operation
// takes any completion token (use_awaitable, base::use_result, callbacks) and
// honours per-operation cancellation, so a reader templated on a stream with
// `async_read_some` takes a `ProxyIo&` directly:
//
//   std::array<char, 8192> chunk;
//   auto [ec, n] = co_await io.async_read_some(boost::asio::buffer(chunk), base::use_result);
//   if (ec == boost::asio::error::eof) ...  // end of stream (n == 0)
//   else if (ec) co_return Error{proxy::io_error_text(ec)};
//
// End of stream is reported as asio's error::eof with 0 bytes. A TLS peer that
// closes TCP without first sending close_notify ends the read with
// IoError::TlsTruncated, whose text is "peer closed connection without
// sending TLS close_notify".
//
// As with any Asio stream, at most one read and one write (or shutdown) may
// be outstanding at a time, and all operations must be started from the
// stream's executor (one connection task).
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include <sys/socket.h>

#include "base/mono_clock.h"
#include "base/use_result.h"
#include "proxy/tls/first_buffer.h"
#include "proxy/tls/tls_stream.h"
#include "proxy/upstream/peer_limits.h"
#include "proxy/upstream/timed_io.h"

namespace brelvo::proxy {

using ErrorCode = boost::system::error_code;

// Failures that the streams of this component report themselves.
enum class IoError {
  TlsTruncated = 1,  // "peer closed connection without sending TLS close_notify"
  WriteZero = 2,     // "failed to write whole buffer": a write accepted no bytes
  WriteTimeout = 3,  // "HTTP write timeout": a client took no byte within the write limit
};
ErrorCode make_error_code(IoError error);

}  // namespace brelvo::proxy

// Declared before any conversion of an IoError into an ErrorCode.
template <>
struct boost::system::is_error_code_enum<brelvo::proxy::IoError> : std::true_type {};

namespace brelvo::proxy {

// The display text of an I/O failure: for an operating-system error the
// system's description and " (os error N)" (as platform::os_error_text), for
// every other error its own message ("stream truncated" etc.).
std::string io_error_text(const ErrorCode& ec);

class ProxyIo {
 public:
  using executor_type = boost::asio::any_io_executor;
  using TransferHandler = boost::asio::any_completion_handler<void(ErrorCode, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(ErrorCode)>;

  virtual ~ProxyIo() = default;
  ProxyIo(const ProxyIo&) = delete;
  ProxyIo& operator=(const ProxyIo&) = delete;

  virtual executor_type get_executor() = 0;

  // Reads at least one byte into the first non-empty buffer; completes with
  // (ErrorCode, bytes read).
  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          start_read_some(buffer, TransferHandler(std::move(handler)));
        },
        token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }

  // Writes some bytes of the first non-empty buffer; completes with
  // (ErrorCode, bytes written).
  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [this](auto handler, boost::asio::const_buffer buffer) {
          start_write_some(buffer, TransferHandler(std::move(handler)));
        },
        token, first_buffer<boost::asio::const_buffer>(buffers));
  }

  // Ends the writing side: TCP sends FIN; TLS sends close_notify, then FIN.
  // Neither waits for the peer; reading stays possible afterwards.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode)>(
        [this](auto handler) { start_shutdown(DoneHandler(std::move(handler))); }, token);
  }

  // The TCP connection underneath, for socket options and endpoints. Bytes
  // must not be read or written through it directly.
  virtual boost::asio::ip::tcp::socket& tcp_socket() = 0;

 protected:
  ProxyIo() = default;

  virtual void start_read_some(boost::asio::mutable_buffer buffer, TransferHandler handler) = 0;
  virtual void start_write_some(boost::asio::const_buffer buffer, TransferHandler handler) = 0;
  virtual void start_shutdown(DoneHandler handler) = 0;
};

// Wraps a connected TCP socket.
std::unique_ptr<ProxyIo> make_tcp_io(boost::asio::ip::tcp::socket socket);

// Wraps a client-side TLS stream whose handshake has completed. `context` is
// the configuration the stream was made from; it is kept alive with it.
std::unique_ptr<ProxyIo> make_tls_io(std::shared_ptr<boost::asio::ssl::context> context,
                                     TlsStream stream);

// The outcome of writing a whole buffer: the bytes written before the end,
// and the error that ended it early (none when every byte was written).
struct WriteOutcome {
  ErrorCode ec;
  std::size_t written = 0;
};

namespace detail {

// The client streams: the accepted TCP connection and the server side of an
// intercepted tunnel. Their writes wait at most
// PeerLimits::client_write_timeout for progress.
template <class Stream>
inline constexpr bool is_client_stream =
    std::is_same_v<Stream, boost::asio::ip::tcp::socket> || std::is_same_v<Stream, TlsStream>;

// One write_some raced against `timeout`: IoError::WriteTimeout when the
// timer ended first (the write is then cancelled). A cancellation of the
// calling task reaches the write as it would without the timer. The timer
// runs on the caller's executor.
template <class Stream>
boost::asio::awaitable<std::pair<ErrorCode, std::size_t>> write_some_within(
    Stream& stream, boost::asio::const_buffer bytes, boost::asio::steady_timer& timer,
    base::MonoClock::duration timeout) {
  TimedOutcome write = co_await within_timeout(
      timer, timeout, [&](auto token) { return stream.async_write_some(bytes, token); });
  if (write.timed_out && write.ec) write.ec = IoError::WriteTimeout;
  co_return std::pair<ErrorCode, std::size_t>{write.ec, write.n};
}

// Sends what the TCP connection takes at once of `bytes`, without waiting
// and without a completion to run later: the send's error, if any, and how
// many bytes went. "Would block" is no error: the rest is for an
// asynchronous write. Call only while no other write is under way on the
// socket.
inline std::pair<ErrorCode, std::size_t> send_now(boost::asio::ip::tcp::socket& socket,
                                                  boost::asio::const_buffer bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket.native_handle(), static_cast<const char*>(bytes.data()) + sent,
                             bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return {ErrorCode(errno, boost::system::system_category()), sent};
    break;
  }
  return {ErrorCode(), sent};
}

}  // namespace detail

// Writes every byte of `bytes` to `stream` (any Asio write stream: ProxyIo,
// a TCP socket, a TLS stream) with repeated write_some calls. A write that
// accepts no bytes ends it with IoError::WriteZero. On a client stream
// (detail::is_client_stream) each write_some waits at most
// PeerLimits::client_write_timeout (an idle limit, not a total) and then
// ends it with IoError::WriteTimeout: a client that stops reading does not
// hold its connection and the bytes queued for it for ever.
template <class Stream>
boost::asio::awaitable<WriteOutcome> write_whole(Stream& stream, boost::asio::const_buffer bytes) {
  WriteOutcome outcome;
  [[maybe_unused]] std::optional<boost::asio::steady_timer> timer;
  [[maybe_unused]] base::MonoClock::duration timeout{};
  // Most answers fit in the socket's send buffer: sent now, they need
  // neither a timer nor a completion queued behind the thread's other work.
  if constexpr (std::is_same_v<Stream, boost::asio::ip::tcp::socket>) {
    auto [ec, n] = detail::send_now(stream, bytes);
    outcome.written += n;
    bytes += n;
    if (ec) {
      outcome.ec = ec;
      co_return outcome;
    }
  }
  while (bytes.size() != 0) {
    ErrorCode ec;
    std::size_t n = 0;
    if constexpr (detail::is_client_stream<Stream>) {
      if (!timer) {
        timer.emplace(co_await boost::asio::this_coro::executor);
        timeout = peer_limits().client_write_timeout;
      }
      std::tie(ec, n) = co_await detail::write_some_within(stream, bytes, *timer, timeout);
    } else {
      std::tie(ec, n) = co_await stream.async_write_some(bytes, base::use_result);
    }
    outcome.written += n;
    bytes += n;
    if (ec) {
      outcome.ec = ec;
      break;
    }
    if (n == 0) {
      outcome.ec = IoError::WriteZero;
      break;
    }
  }
  co_return outcome;
}

}  // namespace brelvo::proxy
