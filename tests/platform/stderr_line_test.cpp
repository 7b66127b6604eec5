// Lines for standard error: escaping what must not reach a terminal raw,
// the single write of a line, and the limiter of repeated lines.
#include "platform/stderr_line.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_stderr.h"

namespace brelvo::platform {
namespace {

TEST(EscapeForStderr, EscapesControlsAndInvalidBytesOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"plain text", "connection error: upstream closed", "connection error: upstream closed"},
      {"printable ASCII edges", " ~", " ~"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"line breaks and tab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {"last C0 control", "\x1f", "\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"terminal escape in a CONNECT target", "evil.test\x1b]0;owned\x07:443",
       "evil.test\\x1b]0;owned\\x07:443"},
      {"colour sequence", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"backslash kept", "C:\\dir \\x41", "C:\\dir \\x41"},
      // UTF-8: text is kept, C1 controls are escaped byte by byte.
      {"two-, three- and four-byte characters", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"first C1 control", "\xc2\x80", "\\xc2\\x80"},
      {"C1 control sequence introducer",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},
      {"last C1 control", "\xc2\x9f", "\\xc2\\x9f"},
      {"no-break space after the C1 range", "\xc2\xa0", "\xc2\xa0"},
      {"control-like code point outside C1", "\xe2\x80\xae", "\xe2\x80\xae"},
      // Bytes that are not UTF-8, one escape each.
      {"lone C1 byte",
       "\x9b"
       "31m",
       "\\x9b31m"},
      {"byte that never starts a sequence", "a\xff", "a\\xff"},
      {"sequence cut off at the end", "x\xe2\x82", "x\\xe2\\x82"},
      {"sequence cut off by ASCII",
       "\xe2\x82"
       "A",
       "\\xe2\\x82A"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"valid after invalid", "\xff\xc3\xa9", "\\xff\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_for_stderr(c.text), c.want);
  }
}

using brelvo::testing::captured_stderr;

TEST(PrintStderrLine, WritesTheEscapedTextAndOneNewline) {
  EXPECT_EQ(captured_stderr([] { print_stderr_line("connection error: bad\x1b[2J\n"); }),
            "connection error: bad\\x1b[2J\\x0a\n");
  EXPECT_EQ(captured_stderr([] { print_stderr_line(""); }), "\n");
}

TEST(LineLimiter, LetsOneLineThroughPerIntervalAndCountsTheRest) {
  using std::chrono::milliseconds;
  const LineLimiter::Clock::time_point start{std::chrono::hours(1)};
  struct Step {
    int at_ms;
    std::optional<std::uint64_t> want;  // absent: held back
  };
  const Step steps[] = {
      {0, 0},  // the first line always goes through
      {1, std::nullopt},
      {999, std::nullopt},
      {1000, 2},  // a whole interval later, with the two held back
      {1500, std::nullopt},
      {2000, 1},
      {9000, 0},             // quiet for long: nothing to add
      {8000, std::nullopt},  // a clock that went back holds the line
      {9500, std::nullopt},
      {10000, 2},
  };
  LineLimiter limiter(milliseconds(1000));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at_ms);
    EXPECT_EQ(limiter.admit(start + milliseconds(step.at_ms)), step.want);
  }
}

TEST(LineLimiter, CountsEveryLineOfConcurrentCallers) {
  LineLimiter limiter(std::chrono::seconds(1));
  const LineLimiter::Clock::time_point now{std::chrono::hours(1)};
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<int> let_through(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (limiter.admit(now)) ++let_through[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (int n : let_through) total += n;
  EXPECT_EQ(total, 1);
  EXPECT_EQ(limiter.admit(now + std::chrono::seconds(1)), std::uint64_t{kThreads * kEach - 1});
}

TEST(LineLimiter, SuppressedNote) {
  EXPECT_EQ(LineLimiter::suppressed_note(0), "");
  EXPECT_EQ(LineLimiter::suppressed_note(1), " (and 1 more since the last report)");
  EXPECT_EQ(LineLimiter::suppressed_note(57), " (and 57 more since the last report)");
}

}  // namespace
}  // namespace brelvo::platform
