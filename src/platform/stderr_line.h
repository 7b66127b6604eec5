#pragma once
// Lines for standard error. Much of what the proxy reports there carries text
// a client chose (a CONNECT target, a header value), so every line is made
// safe for a terminal before it is written: control characters and bytes
// that are not UTF-8 become visible escapes instead of reaching the terminal
// raw. Lines that a client can provoke at will are rate-limited with
// LineLimiter, so that a flood of them cannot flood the log.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brelvo::platform {

// `text` with every byte of a C0 control character (0x00-0x1F), DEL (0x7F),
// a C1 control character (U+0080-U+009F, two bytes in UTF-8) and every byte
// of an ill-formed UTF-8 sequence written as "\xNN" (two lowercase hex
// digits, one escape per byte). Everything else, a backslash included, is
// kept as it is. Pure.
std::string escape_for_stderr(std::string_view text);

// Writes escape_for_stderr(text) and one "\n" to standard error with one
// write call, so that lines of several threads never interleave (a write
// interrupted by a signal, or only partly taken, is continued). A failing
// write is dropped. Thread-safe.
void print_stderr_line(std::string_view text);

// Lets at most one line through per `interval` and counts the lines held
// back meanwhile. The first line is always let through. Thread-safe; the
// clock is the caller's, so that tests can drive it.
class LineLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineLimiter(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // Whether a line may be printed at `now`: absent when it is to be held
  // back (and counted), else the number of lines held back since the last
  // line let through, which the caller reports with this one. A `now`
  // before the last line let through (a clock that is not monotonic)
  // holds the line back.
  std::optional<std::uint64_t> admit(Clock::time_point now);

  // " (and N more since the last report)" for N > 0, else "".
  static std::string suppressed_note(std::uint64_t suppressed);

 private:
  const Clock::duration interval_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;  // guarded by mutex_
  std::uint64_t held_back_ = 0;            // guarded by mutex_
};

}  // namespace brelvo::platform
