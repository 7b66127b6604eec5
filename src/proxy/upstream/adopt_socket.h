#pragma once
// Handing a TCP descriptor that this process has just made to a socket
// object.
//
// asio's own assign() knows nothing of where a descriptor came from, so it
// assumes the worst: that it is blocking, which costs an ioctl before the
// first wait, and that another descriptor may share its open file, which
// costs an epoll_ctl at close to take it off the reactor (closing the last
// descriptor of a file does that by itself). For a descriptor fresh from
// socket() or accept4() with SOCK_NONBLOCK, neither holds, and a
// connection per request pays both twice.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace brelvo::proxy {

// Registers `fd` with `socket`'s reactor and makes `socket` own it, as
// assign() does. `fd` must be a TCP socket of `protocol`, opened or
// accepted by this process as non-blocking and close-on-exec, and never
// duplicated (no dup(), no fork without exec). A child between its fork and
// its exec holds the file for that moment: a close then leaves the
// registration until the exec, and the reactor sees at most a spurious
// readiness, which its operations retry. `socket` must be closed. On
// failure `socket` stays closed and the caller still owns `fd`.
boost::system::error_code adopt_socket(boost::asio::ip::tcp::socket& socket,
                                       const boost::asio::ip::tcp& protocol, int fd);

}  // namespace brelvo::proxy
