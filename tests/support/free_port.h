#pragma once
// A TCP port for a program a test starts and tells which port to take.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <fstream>
#include <random>

namespace brelvo::testing {

// A port that was free on every address a moment ago, picked below the
// kernel's range of ephemeral ports. A port from that range (what binding
// port 0 gives) can be taken, between the pick and the program's bind, as
// the local port of any outgoing connection of the tests running beside;
// below it only another explicit bind can take it. Falls back to binding
// port 0 when no port below the range was found free.
inline std::uint16_t free_port() {
  unsigned first_ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first_ephemeral;
  boost::asio::io_context io;
  if (first_ephemeral > 10001) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<unsigned> pick(10000, first_ephemeral - 1);
    for (int tries = 0; tries < 64; ++tries) {
      const auto port = static_cast<std::uint16_t>(pick(random));
      boost::asio::ip::tcp::acceptor acceptor(io);
      boost::system::error_code ec;
      acceptor.open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) acceptor.bind({boost::asio::ip::address_v4::any(), port}, ec);
      if (!ec) return port;
    }
  }
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::any(), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace brelvo::testing
