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
  counts_[target].open.fetch_add(1, std::memory_order_relaxed);
  return target;
}

void ConnectionSpread::closed(std::size_t thread) {
  counts_[thread].open.fetch_sub(1, std::memory_order_relaxed);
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
