#pragma once
// How many connections each network thread holds open, and which thread a
// newly accepted connection goes to.
//
// Headless mode runs one listener per network thread. Long-lived
// connections (intercepted tunnels) stay on the thread that accepted them,
// so a thread that took a burst of them would do all their work while the
// others idle. So every listener counts the connections it starts on each
// thread, and one accepted on a thread that holds more than its share goes
// to the thread holding the fewest instead (a wake-up of that thread, paid
// only while the threads are out of balance). A thread keeps up to
// kKeptAlone connections whatever the others hold: few connections are best
// served by one thread that stays awake (proxy/listener/listener_steering.h).
#include <atomic>
#include <cstddef>
#include <memory>

namespace brelvo::proxy {

// Open connections a thread keeps even when the others hold fewer.
inline constexpr std::size_t kKeptAlone = 8;
// How many more than the thread with the fewest a thread may hold and keep
// a new connection: handing over at the smallest difference would move a
// connection at nearly every accept.
inline constexpr std::size_t kKeptAbove = 1;
// A thread that has held more than this many connections at once since it
// last drained has served a burst: once it holds none again, closed() says
// so, and the thread gives back the memory its allocator keeps for it. Light
// load stays within kKeptAlone on one thread and never counts, so it does not
// pay for refilling that cache after every connection.
inline constexpr std::size_t kBurstConnections = 2 * kKeptAlone;

// Whether a connection accepted on a thread that holds `own` open
// connections stays there, the thread with the fewest holding `fewest`.
bool keeps_connection(std::size_t own, std::size_t fewest);

class ConnectionSpread {
 public:
  // Counts for `threads` network threads (at least one), all zero.
  explicit ConnectionSpread(std::size_t threads);

  std::size_t threads() const { return threads_; }

  // The thread a connection accepted on `thread` should run on, counted as
  // open there from now on: `thread` itself when keeps_connection() says
  // so, else the one holding the fewest. Any thread.
  std::size_t place(std::size_t thread);

  // A connection placed on `thread` has ended. Any thread. True when it was
  // the last one there and the thread has held more than kBurstConnections
  // at once since the last time this said so (or since the start).
  bool closed(std::size_t thread);

  // The connections open on `thread`, and on all of them together. Any thread.
  std::size_t open(std::size_t thread) const;
  std::size_t total() const;

 private:
  // One counter per cache line: each changes on its own thread mostly.
  struct alignas(64) Count {
    std::atomic<std::size_t> open{0};
    std::atomic<std::size_t> most{0};  // the most open at once since it last drained
  };
  std::size_t threads_;
  std::unique_ptr<Count[]> counts_;
};

}  // namespace brelvo::proxy
