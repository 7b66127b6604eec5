// Finding the application behind a loopback connection on a busy host: a few
// thousand other established loopback connections and TIME_WAIT sockets, as
// under a load of clients that open a connection per request. Compares the
// text tables of /proc/net with the socket-diagnostics requests. The other
// connections belong to a child process, as they would to other programs.
//
// The BM_LookupPerConnection cases look up each new connection of another
// process as the proxy does, with the host running 500 processes (idle
// children are added up to that number): a client that keeps 30 connections
// and replaces one per request (a load tool, a browser), and a new client
// process per connection (a command-line tool run in a loop). Each reports
// the median and the 90th percentile of its lookups.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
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

// ---- Each new connection of another process, on a host of 500 processes ----

constexpr int kHostProcesses = 500;
constexpr std::size_t kClientConnections = 30;

int count_processes() {
  int n = 0;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc))
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++n;
    ::closedir(proc);
  }
  return n;
}

// Idle children up to kHostProcesses processes on the host, each holding a
// few descriptors of its own as programs do; they end with this process.
void fill_host() {
  static bool filled = false;
  if (filled) return;
  filled = true;
  for (int i = count_processes(); i < kHostProcesses; ++i) {
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int pipes[2];
      for (int k = 0; k < 4; ++k) (void)::pipe(pipes);
      ::pause();
      ::_exit(0);
    }
  }
}

// Reads one byte; false at the end.
bool read_byte(int fd, char& byte) {
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// A client process that opens a connection to `port` for every byte it
// reads from `commands`, closing its oldest once it holds `keep`, and
// answers a byte on `answers` once connected. It keeps descriptors 0 to 2
// and those two alone, as a program just started would.
pid_t start_client(std::uint16_t port, std::size_t keep, int commands, int answers) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  commands = ::fcntl(commands, F_DUPFD, 100);
  answers = ::fcntl(answers, F_DUPFD, 100);
  if (::dup2(commands, 3) != 3 || ::dup2(answers, 4) != 4) ::_exit(1);
  commands = 3;
  answers = 4;
  ::close_range(5, ~0U, 0);
  boost::asio::io_context io;
  std::deque<tcp::socket> open;
  char byte;
  while (read_byte(commands, byte)) {
    if (open.size() >= keep) open.pop_front();
    open.emplace_back(io);
    boost::system::error_code ec;
    open.back().connect(tcp::endpoint(ip::make_address("127.0.0.1"), port), ec);
    if (::write(answers, &byte, 1) != 1) break;
  }
  ::_exit(0);
}

// A process that starts the clients, so that the measuring process never
// forks while it measures (the copy-on-write faults that follow a fork
// would be timed). For every byte read from `commands` the client connects
// once more; with `new_process` each byte goes to a new client, the one
// before being ended first.
pid_t start_spawner(std::uint16_t port, bool new_process, int commands, int answers) {
  const pid_t spawner = ::fork();
  if (spawner != 0) return spawner;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int to_client[2] = {-1, -1};
  pid_t client = 0;
  char byte;
  while (read_byte(commands, byte)) {
    if (new_process || client == 0) {
      if (client > 0) {
        ::close(to_client[1]);
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
      }
      if (::pipe(to_client) != 0) break;
      client = start_client(port, new_process ? 1 : kClientConnections, to_client[0], answers);
      ::close(to_client[0]);
    }
    if (::write(to_client[1], &byte, 1) != 1) break;
  }
  ::_exit(0);
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  const auto at =
      samples.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), at, samples.end());
  return *at;
}

// Times lookup() of the connections a client makes, `new_process` telling
// whether each comes from a new client process.
void lookup_per_connection(benchmark::State& state, bool new_process) {
  fill_host();
  boost::asio::io_context io;
  tcp::acceptor listener{io, tcp::endpoint(ip::make_address("127.0.0.1"), 0)};
  const std::uint16_t port = listener.local_endpoint().port();
  const ip::address listener_address = listener.local_endpoint().address();
  int commands[2], answers[2];
  if (::pipe(commands) != 0 || ::pipe(answers) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  const pid_t spawner = start_spawner(port, new_process, commands[0], answers[1]);
  std::deque<tcp::socket> accepted;
  std::vector<double> samples;
  for (auto _ : state) {
    char byte = 'c';
    if (::write(commands[1], &byte, 1) != 1 || !read_byte(answers[0], byte)) {
      state.SkipWithError("client");
      break;
    }
    accepted.emplace_back(io);
    listener.accept(accepted.back());
    if (accepted.size() > kClientConnections) accepted.pop_front();
    const tcp::endpoint peer = accepted.back().remote_endpoint();

    const auto start = std::chrono::steady_clock::now();
    auto app = brelvo::client_app::lookup(peer, port, listener_address);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    samples.push_back(took.count() * 1e6);
    if (!app) {
      state.SkipWithError("not found");
      break;
    }
  }
  ::kill(spawner, SIGKILL);  // its client ends with it
  ::waitpid(spawner, nullptr, 0);
  for (int fd : {commands[0], commands[1], answers[0], answers[1]}) ::close(fd);
  state.counters["p50_us"] = percentile(samples, 0.5);
  state.counters["p90_us"] = percentile(samples, 0.9);
  state.counters["processes"] = count_processes();
}

void BM_LookupPerConnection_KeptClient(benchmark::State& state) {
  lookup_per_connection(state, false);
}
BENCHMARK(BM_LookupPerConnection_KeptClient)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_LookupPerConnection_NewClientProcess(benchmark::State& state) {
  lookup_per_connection(state, true);
}
BENCHMARK(BM_LookupPerConnection_NewClientProcess)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
