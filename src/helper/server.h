#pragma once
// The helper's transport: accepts connections on the listening socket,
// checks each peer, and hands one JSON object per packet to the Helper,
// sending its one reply as one packet. Refused connections (by the peer
// checks or by the Helper while it retires) are closed without a reply; a
// packet over 64 KiB closes its connection. Everything runs on the one
// io_context thread that also runs the Helper.
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "helper/helper.h"
#include "helper/peer_check.h"
#include "helper_protocol/protocol.h"

namespace brelvo::helper {

using helper_protocol::kMaxPacketBytes;

// A Clock on the io_context's timers.
class AsioClock final : public Clock {
 public:
  explicit AsioClock(boost::asio::io_context& io) : io_(io) {}
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  boost::asio::io_context& io_;
};

class Server {
 public:
  // Takes ownership of `listen_fd`. `log` gets one line per refused peer.
  Server(boost::asio::io_context& io, Helper& helper, PeerPolicy policy, int listen_fd,
         std::function<void(const std::string&)> log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts accepting; returns at once.
  void start();

 private:
  struct Connection;
  void accept_next();
  void read_next(const std::shared_ptr<Connection>& connection);
  void on_readable(const std::shared_ptr<Connection>& connection);
  void close(const std::shared_ptr<Connection>& connection);

  boost::asio::io_context& io_;
  Helper& helper_;
  PeerPolicy policy_;
  boost::asio::basic_socket_acceptor<boost::asio::generic::seq_packet_protocol> acceptor_;
  std::function<void(const std::string&)> log_;
  ClientId next_id_ = 1;
};

}  // namespace brelvo::helper
