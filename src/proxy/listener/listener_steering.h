#pragma once
// Which of several listeners sharing a port gets the next connection.
//
// Headless mode runs one listener per thread on a shared port, and the
// kernel spreads new connections over them. Under light load that costs
// latency: each connection then wakes a thread that has been asleep for a
// while, and on virtual machines waking a long-idle processor is slow. So
// while the first listener's thread has time to spare, every connection goes
// to it (it stays awake and serves them one after another); once it is busy,
// the kernel spreads them again. The choice is a one-instruction socket
// filter attached to the group, switched as that thread's load changes.
// Connections waiting in the first listener's queue spread them at once: on
// a machine short of processors that thread may fall behind while its own
// share of the processor still looks moderate, and its queue alone (128)
// would overflow. Nor do they while the first thread holds more than a few
// open connections: long-lived ones (tunnels) would all end up there while
// it had time to spare at each accept, and hand most of their work to one
// processor (proxy/listener/connection_spread.h).
#include <chrono>
#include <cstddef>
#include <ctime>

namespace brelvo::proxy {

class ConnectionSpread;

// Whether connections should go to the first listener alone, given whether
// they do now, the share of the last interval the first listener's thread
// spent on the processor (0 to 1), and the number of listeners. They stop
// when that thread is more than 90% busy (one client sending one request
// after another keeps it about 70% busy); they start again only when it
// would stay under 70% busy with all the connections, the others' too.
// Never while more than kMaxQueuedToConcentrate connections (`queued`) wait
// in the first listener's queue. They stop, too, once the first thread holds
// more than kKeptAlone open connections (`first_open`), and start again only
// when fewer than that are open on all threads together (`total_open`).
inline constexpr std::size_t kMaxQueuedToConcentrate = 8;
bool concentrate_connections(bool concentrated, double busy, std::size_t listeners,
                             std::size_t queued, std::size_t first_open = 0,
                             std::size_t total_open = 0);

// The connections waiting to be accepted in the queue of `listener` (a
// listening TCP socket); 0 when the kernel does not tell.
std::size_t queued_connections(int listener);

class ListenerSteering {
 public:
  // `first_listener` is the descriptor of the first socket that joined the
  // port's group (the kernel numbers them in the order they listened);
  // `listeners` how many there are; `spread`, when given, the open
  // connections per thread, the first listener's thread first (it must
  // outlive the steering). Starts concentrated.
  ListenerSteering(int first_listener, std::size_t listeners,
                   const ConnectionSpread* spread = nullptr);

  // Whether the filter could be attached; when not, the kernel spreads the
  // connections as it would without it, and accepted() does nothing.
  bool usable() const { return usable_; }

  // Call after each connection the first listener accepted, on its thread:
  // at most every few milliseconds this measures the thread's share of the
  // processor since the last time, the first listener's queue and the open
  // connections, and switches the filter as concentrate_connections() says.
  void accepted();

  // Points connections at the first listener, or lets the kernel spread
  // them. False when the kernel refused.
  bool concentrate(bool yes);
  bool concentrated() const { return concentrated_; }

 private:
  int first_listener_;
  std::size_t listeners_;
  const ConnectionSpread* spread_;
  bool usable_ = false;
  bool concentrated_ = false;
  std::chrono::steady_clock::time_point measured_at_{};
  std::timespec cpu_at_{};
};

}  // namespace brelvo::proxy
