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

}  // namespace brelvo::proxy
