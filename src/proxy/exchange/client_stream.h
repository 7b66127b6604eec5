#pragma once
// The two kinds of client stream that the per-request stages are written
// for: the accepted TCP connection of a plain request, and the server side of
// an intercepted TLS tunnel over such a connection.
#include <boost/asio/ip/tcp.hpp>

#include "proxy/tls/tls_stream.h"

namespace brelvo::proxy {

using TlsClient = TlsStream;

// The TCP connection under the client stream (for socket options such as
// the reset of a cut connection).
inline boost::asio::ip::tcp::socket& tcp_socket_of(boost::asio::ip::tcp::socket& client) {
  return client;
}
inline boost::asio::ip::tcp::socket& tcp_socket_of(TlsClient& client) {
  return client.next_layer();
}

// Called once an exchange's answer has been written whole to the client and
// its flow handed to the store. A plain connection carries that one
// exchange only, so its end goes out at once instead of after the flow's
// commit: the client need not wait for the disk, and the close is this
// side's, as a server's would be (the side that closes first keeps the
// closed connection's TIME_WAIT; left to a busy client, it runs out of
// ports). The descriptor stays open until the handler returns. A tunnel may
// carry further requests: nothing happens there.
inline void end_after_answer(boost::asio::ip::tcp::socket& client) {
  boost::system::error_code ignored;
  client.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}
inline void end_after_answer(TlsClient&) {}

}  // namespace brelvo::proxy
