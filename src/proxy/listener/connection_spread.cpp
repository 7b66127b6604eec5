#include "proxy/listener/connection_spread.h"

#include <algorithm>

namespace brelvo::proxy {

bool keeps_connection(std::size_t own, std::size_t fewest) {
  return own < kKeptAlone || own <= fewest + kKeptAbove;
}

ConnectionSpread::ConnectionSpread(std::size_t threads)
    : threads_(std::max<std::size_t>(threads, 1)), counts_(std::make_unique<Count[]>(threads_)) {}

std::size_t ConnectionSpread::place(std::size_t thread) {
  const std::size_t own = counts_[thread].open.load(std::memory_order_relaxed);
  std::size_t target = thread;
  if (own >= kKeptAlone) {
    std::size_t fewest = own;
    for (std::size_t i = 0; i < threads_; ++i) {
      const std::size_t open = counts_[i].open.load(std::memory_order_relaxed);
      if (open < fewest) {
        fewest = open;
        target = i;
      }
    }
    if (keeps_connection(own, fewest)) target = thread;
  }
  Count& count = counts_[target];
  const std::size_t now = count.open.fetch_add(1, std::memory_order_relaxed) + 1;
  // Only a new most is written: the line stays shared while a thread holds
  // about the same number.
  std::size_t most = count.most.load(std::memory_order_relaxed);
  while (now > most && !count.most.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
  return target;
}

bool ConnectionSpread::closed(std::size_t thread) {
  Count& count = counts_[thread];
  if (count.open.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
  if (count.most.load(std::memory_order_relaxed) <= kBurstConnections) return false;
  return count.most.exchange(0, std::memory_order_relaxed) > kBurstConnections;
}

std::size_t ConnectionSpread::open(std::size_t thread) const {
  return counts_[thread].open.load(std::memory_order_relaxed);
}

std::size_t ConnectionSpread::total() const {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < threads_; ++i) sum += open(i);
  return sum;
}

}  // namespace brelvo::proxy
