#pragma once
// Small helpers of a client connection's socket shared by the connection's
// roads: its explicit close, the check for a client that has ended its
// sending side, and a write of all bytes with the error as text.
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/result.h"
#include "proxy/upstream/proxy_io.h"

namespace brelvo::proxy {

// Closes the connection explicitly when the handler ends. Asio's socket
// destructor turns a linger set by the handler off before it closes (so as
// not to block), which would turn the reset of a cut connection into an
// orderly close; an explicit close keeps it.
class CloseOnExit {
 public:
  explicit CloseOnExit(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
  ~CloseOnExit() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  boost::asio::ip::tcp::socket& socket_;
};

// Whether the client has already ended its sending side with nothing left
// to read. Asked after the ClientHello peek: once a read (the peek) has seen
// the end of stream, Asio's reactor waits for a new readiness event before it
// reads again, and an ended stream never sends one, so the next read would
// wait forever.
bool client_has_ended(boost::asio::ip::tcp::socket& client);

// Writes all of `bytes`; the error's text (io_error_text) on failure.
template <class Stream>
boost::asio::awaitable<Result<>> write_all(Stream& stream, std::string_view bytes) {
  const WriteOutcome wrote = co_await write_whole(stream, boost::asio::buffer(bytes));
  if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  co_return Result<>();
}

}  // namespace brelvo::proxy
