#pragma once
// Two connected TCP sockets on 127.0.0.1, made synchronously on a test's
// io_context.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace brelvo::testing {

struct SocketPair {
  explicit SocketPair(boost::asio::io_context& io) : client(io), server(io) {
    using tcp = boost::asio::ip::tcp;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  boost::asio::ip::tcp::socket client;  // the connecting end
  boost::asio::ip::tcp::socket server;  // the accepted end
};

}  // namespace brelvo::testing
