#include "platform/clock.h"

#include <chrono>

namespace brelvo::platform {

std::int64_t now_ms() {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return since < 0 ? 0 : static_cast<std::int64_t>(since);
}

}  // namespace brelvo::platform
