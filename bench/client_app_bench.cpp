// Finding the application behind a loopback connection on a busy host: a few
// thousand other established loopback connections and TIME_WAIT sockets, as
// under a load of clients that open a connection per request. Compares the
// text tables of /proc/net with the socket-diagnostics requests. The other
// connections belong to a child process, as they would to other programs.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client_app/client_app.h"
#include "client_app/proc_net.h"

namespace {

namespace ip = boost::asio::ip;
namespace proc_net = brelvo::client_app::proc_net;
using tcp = ip::tcp;

constexpr int kOpenConnections = 2000;
constexpr int kClosedConnections = 2000;

// Opens the background connections in a child process (the proxy and its
// many clients, say) that holds them until this process ends.
void open_background_connections() {
  int ready[2];
  if (::pipe(ready) != 0) return;
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    boost::asio::io_context io;
    tcp::acceptor background{io, tcp::endpoint(ip::make_address("127.0.0.1"), 0)};
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    for (int i = 0; i < kOpenConnections + kClosedConnections; ++i) {
      auto client = std::make_unique<tcp::socket>(io);
      auto server = std::make_unique<tcp::socket>(io);
      client->connect(background.local_endpoint());
      background.accept(*server);
      if (i < kOpenConnections) {
        sockets.push_back(std::move(client));
        sockets.push_back(std::move(server));
      }
      // else: the client closes first and its end waits in TIME_WAIT.
    }
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::close(ready[1]);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
}

struct Host {
  boost::asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  // The connection looked up: to the listener's own address, and to
  // another one than the client's (the exact guess misses).
  tcp::acceptor listener{io, tcp::endpoint(ip::make_address("127.0.0.1"), 0)};
  tcp::acceptor other_listener{io, tcp::endpoint(ip::make_address("127.0.0.2"), 0)};
  tcp::endpoint peer, other_peer;

  Host() {
    open_background_connections();
    peer = connect(listener);
    other_peer = connect(other_listener);
  }

  tcp::endpoint connect(tcp::acceptor& acceptor) {
    auto client = std::make_unique<tcp::socket>(io);
    auto server = std::make_unique<tcp::socket>(io);
    client->connect(acceptor.local_endpoint());
    acceptor.accept(*server);
    const tcp::endpoint seen = server->remote_endpoint();
    sockets.push_back(std::move(client));
    sockets.push_back(std::move(server));
    return seen;
  }
};

Host& host() {
  static Host* h = new Host;
  return *h;
}

void BM_FindClientSocketInTables(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    auto row = proc_net::find_client_socket(proc_net::read_socket_tables(), h.peer.address(),
                                            h.peer.port(), h.listener.local_endpoint().port());
    if (!row) state.SkipWithError("not found");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_FindClientSocketInTables)->Unit(benchmark::kMicrosecond);

void BM_FindClientSocketByDiag(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    auto row = proc_net::diag_find_client_socket(h.peer.address(), h.peer.port(),
                                                 h.listener.local_endpoint().port());
    if (!row || !*row) state.SkipWithError("not found");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_FindClientSocketByDiag)->Unit(benchmark::kMicrosecond);

void BM_FindClientSocketByDiagDump(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    auto row = proc_net::diag_find_client_socket(h.other_peer.address(), h.other_peer.port(),
                                                 h.other_listener.local_endpoint().port());
    if (!row || !*row) state.SkipWithError("not found");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_FindClientSocketByDiagDump)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    auto app = brelvo::client_app::lookup(h.peer, h.listener.local_endpoint().port());
    if (!app) state.SkipWithError("not found");
    benchmark::DoNotOptimize(app);
  }
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond);

}  // namespace
