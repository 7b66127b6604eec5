#include "proxy/listener/listener_steering.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>

#include "proxy/listener/connection_spread.h"

namespace brelvo::proxy {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(2);
constexpr double kSpreadAbove = 0.9;
constexpr double kConcentrateBelow = 0.7;

// A socket filter for the group that answers `index`: the member that takes
// the connection, counted in the order the members began listening. An
// index past the last member leaves the choice to the kernel's hash.
bool attach(int fd, std::uint32_t index) {
  sock_filter code[] = {{BPF_RET | BPF_K, 0, 0, index}};
  sock_fprog program{1, code};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

std::chrono::nanoseconds thread_cpu(const std::timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

bool concentrate_connections(bool concentrated, double busy, std::size_t listeners,
                             std::size_t queued, std::size_t first_open, std::size_t total_open) {
  if (listeners < 2 || queued > kMaxQueuedToConcentrate) return false;
  if (concentrated) return busy <= kSpreadAbove && first_open <= kKeptAlone;
  return busy * static_cast<double>(listeners) < kConcentrateBelow && total_open < kKeptAlone;
}

std::size_t queued_connections(int listener) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_unacked;  // for a listening socket: its accept queue
}

ListenerSteering::ListenerSteering(int first_listener, std::size_t listeners,
                                   const ConnectionSpread* spread)
    : first_listener_(first_listener), listeners_(listeners), spread_(spread) {
  usable_ = listeners_ > 1 && concentrate(true);
  measured_at_ = std::chrono::steady_clock::now();
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_at_);
}

bool ListenerSteering::concentrate(bool yes) {
  if (!attach(first_listener_, yes ? 0 : UINT32_MAX)) return false;
  concentrated_ = yes;
  return true;
}

void ListenerSteering::accepted() {
  if (!usable_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - measured_at_ < kInterval) return;
  std::timespec cpu{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0) return;
  const double busy = std::chrono::duration<double>(thread_cpu(cpu) - thread_cpu(cpu_at_)).count() /
                      std::chrono::duration<double>(now - measured_at_).count();
  measured_at_ = now;
  cpu_at_ = cpu;
  const std::size_t first_open = spread_ ? spread_->open(0) : 0;
  const std::size_t total_open = spread_ ? spread_->total() : 0;
  const bool wanted = concentrate_connections(
      concentrated_, busy, listeners_, queued_connections(first_listener_), first_open, total_open);
  if (wanted != concentrated_) concentrate(wanted);
}

}  // namespace brelvo::proxy
