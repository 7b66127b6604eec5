#include "proxy/connection/client_socket.h"

#include <sys/socket.h>

#include <cerrno>

namespace brelvo::proxy {

bool client_has_ended(boost::asio::ip::tcp::socket& client) {
  char byte;
  for (;;) {
    const ssize_t n = ::recv(client.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

}  // namespace brelvo::proxy
