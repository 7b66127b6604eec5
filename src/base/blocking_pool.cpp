#include "base/blocking_pool.h"

#include <algorithm>
#include <thread>

namespace brelvo::base {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: detached connection tasks may still use it at exit.
  static auto* pool = new boost::asio::thread_pool(
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return *pool;
}

}  // namespace brelvo::base
