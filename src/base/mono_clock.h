#pragma once
// The monotonic clock that times exchanges, and durations as the records
// store them: whole milliseconds, rounded down.
#include <chrono>
#include <cstdint>

namespace brelvo::base {

using MonoClock = std::chrono::steady_clock;

// `d` in whole milliseconds, rounded down; 0 for a negative duration.
inline std::uint64_t whole_ms(MonoClock::duration d) {
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The whole milliseconds from `start` to now.
inline std::uint64_t elapsed_ms(MonoClock::time_point start) {
  return whole_ms(MonoClock::now() - start);
}

}  // namespace brelvo::base
