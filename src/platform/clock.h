#pragma once
// Wall-clock time as the records store it.
#include <cstdint>

namespace brelvo::platform {

// Milliseconds since the Unix epoch; 0 when the clock is set before the epoch.
std::int64_t now_ms();

}  // namespace brelvo::platform
