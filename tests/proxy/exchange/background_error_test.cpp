#include "proxy/exchange/background_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/captured_stderr.h"

namespace brelvo::proxy {
namespace {

using brelvo::testing::captured_stderr;

std::vector<std::string> logged;
std::uint64_t held_back_total = 0;

void keep(std::string_view line, std::uint64_t held_back) {
  logged.emplace_back(line);
  held_back_total += held_back;
}

TEST(BackgroundError, ClientConnectionEndsGoToTheLogAtMostOnceASecond) {
  logged.clear();
  held_back_total = 0;
  set_connection_error_log(keep);
  // A thousand junk connections in a burst: a line or two reach the log,
  // nothing reaches standard error.
  const std::string out = captured_stderr([] {
    for (int i = 0; i < 500; ++i) {
      report_background_error(BackgroundWork::Connection, "invalid request");
      report_background_error(BackgroundWork::HttpsExchange, "a.test: HTTP read timeout");
    }
  });
  set_connection_error_log(nullptr);
  EXPECT_EQ(out, "");
  ASSERT_GE(logged.size(), 1u);
  EXPECT_LE(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("connection error: ") ||
              logged[0].starts_with("https error for "))
      << logged[0];

  // With no log (headless) they go to standard error, as rarely.
  const std::string headless = captured_stderr([] {
    for (int i = 0; i < 1000; ++i)
      report_background_error(BackgroundWork::Connection, "invalid request");
  });
  std::size_t lines = 0;
  for (const char c : headless) lines += c == '\n';
  EXPECT_LE(lines, 2u) << headless;

  // A failure of the proxy's own work still prints its line, every time.
  const std::string own = captured_stderr([] {
    report_background_error(BackgroundWork::ErrorFlow, "disk full");
    report_background_error(BackgroundWork::ErrorFlow, "disk full");
  });
  EXPECT_EQ(own,
            "failed to record error flow: disk full\nfailed to record error flow: disk full\n");
}

}  // namespace
}  // namespace brelvo::proxy
