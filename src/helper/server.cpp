#include "helper/server.h"

#include <sys/socket.h>

#include <boost/asio/buffer.hpp>

#include <cerrno>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/close_on_exec.h"

namespace brelvo::helper {

namespace net = boost::asio;
using Protocol = net::generic::seq_packet_protocol;

struct Server::Connection {
  Connection(ClientId client, Protocol::socket s) : id(client), socket(std::move(s)) {}
  ClientId id;
  Protocol::socket socket;
  std::vector<char> buffer = std::vector<char>(kMaxPacketBytes);
  bool closed = false;
};

void AsioClock::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<net::steady_timer>(io_, delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) task();
  });
}

Server::Server(net::io_context& io, Helper& helper, PeerPolicy policy, int listen_fd,
               std::function<void(const std::string&)> log)
    : io_(io),
      helper_(helper),
      policy_(std::move(policy)),
      acceptor_(io, Protocol(AF_UNIX, 0), listen_fd),
      log_(std::move(log)) {}

Server::~Server() = default;

void Server::start() { accept_next(); }

void Server::accept_next() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, Protocol::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      const int fd = socket.native_handle();
      base::set_close_on_exec(fd);
      auto peer = peer_credentials(fd);
      Result<> allowed = peer ? check_peer(policy_, *peer) : Result<>(Error{peer.error()});
      if (!allowed) {
        log_("Connection refused: " + allowed.error());
      } else {
        auto connection = std::make_shared<Connection>(next_id_++, std::move(socket));
        if (helper_.accept(connection->id, peer->uid)) {
          read_next(connection);
        } else {
          boost::system::error_code ignored;
          connection->socket.close(ignored);
        }
      }
    }
    // The helper may have ended the io_context's work in the meantime.
    if (!io_.stopped()) accept_next();
  });
}

void Server::read_next(const std::shared_ptr<Connection>& connection) {
  connection->socket.async_wait(net::socket_base::wait_read,
                                [this, connection](const boost::system::error_code& ec) {
                                  if (connection->closed) return;
                                  if (ec) {
                                    close(connection);
                                    return;
                                  }
                                  on_readable(connection);
                                });
}

void Server::on_readable(const std::shared_ptr<Connection>& connection) {
  iovec part{connection->buffer.data(), connection->buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  const ssize_t n = ::recvmsg(connection->socket.native_handle(), &message, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    read_next(connection);
    return;
  }
  // End of stream, an error, or a packet over the limit: the connection ends.
  if (n <= 0 || (message.msg_flags & MSG_TRUNC) != 0) {
    close(connection);
    return;
  }
  const auto request = nlohmann::json::parse(connection->buffer.begin(),
                                             connection->buffer.begin() + n, nullptr, false);
  helper_.request(connection->id, request, [connection](const nlohmann::json& reply) {
    auto packet = std::make_shared<std::string>(
        reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    connection->socket.async_send(net::buffer(*packet), 0,
                                  [packet](const boost::system::error_code&, std::size_t) {});
  });
  if (!io_.stopped()) read_next(connection);
}

void Server::close(const std::shared_ptr<Connection>& connection) {
  if (connection->closed) return;
  connection->closed = true;
  boost::system::error_code ignored;
  connection->socket.close(ignored);
  helper_.client_gone(connection->id);
}

}  // namespace brelvo::helper
