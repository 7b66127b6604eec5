#include "proxy/upstream/adopt_socket.h"

#include <boost/asio/detail/socket_ops.hpp>

namespace brelvo::proxy {

namespace {

// The socket object's state lies in a protected member; a derived type may
// name it.
struct SocketState : boost::asio::ip::tcp::socket {
  static auto& of(boost::asio::ip::tcp::socket& socket) {
    return (socket.*&SocketState::impl_).get_implementation().state_;
  }
};

}  // namespace

boost::system::error_code adopt_socket(boost::asio::ip::tcp::socket& socket,
                                       const boost::asio::ip::tcp& protocol, int fd) {
  namespace ops = boost::asio::detail::socket_ops;
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) return ec;
  auto& state = SocketState::of(socket);
  state = static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::internal_non_blocking);
  return ec;
}

}  // namespace brelvo::proxy
