// The status phrase table and the phrase of a received status line.
#include "http/reason.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brelvo::http {
namespace {

TEST(StatusReason, Table) {
  const std::vector<std::pair<std::uint16_t, const char*>> table = {{200, "OK"},
                                                                    {201, "Created"},
                                                                    {202, "Accepted"},
                                                                    {204, "No Content"},
                                                                    {206, "Partial Content"},
                                                                    {301, "Moved Permanently"},
                                                                    {302, "Found"},
                                                                    {303, "See Other"},
                                                                    {304, "Not Modified"},
                                                                    {307, "Temporary Redirect"},
                                                                    {308, "Permanent Redirect"},
                                                                    {400, "Bad Request"},
                                                                    {401, "Unauthorized"},
                                                                    {403, "Forbidden"},
                                                                    {404, "Not Found"},
                                                                    {405, "Method Not Allowed"},
                                                                    {408, "Request Timeout"},
                                                                    {409, "Conflict"},
                                                                    {410, "Gone"},
                                                                    {418, "I'm a teapot"},
                                                                    {422, "Unprocessable Entity"},
                                                                    {429, "Too Many Requests"},
                                                                    {500, "Internal Server Error"},
                                                                    {501, "Not Implemented"},
                                                                    {502, "Bad Gateway"},
                                                                    {503, "Service Unavailable"},
                                                                    {504, "Gateway Timeout"}};
  ASSERT_EQ(table.size(), 27u);
  int named = 0;
  for (std::uint32_t code = 0; code <= 65535; ++code) {
    if (!status_reason(static_cast<std::uint16_t>(code)).empty()) ++named;
  }
  EXPECT_EQ(named, 27);
  int core = 0;
  for (std::uint32_t code = 0; code <= 65535; ++code) {
    if (!status_reason(static_cast<std::uint16_t>(code), Reasons::Core).empty()) ++core;
  }
  EXPECT_EQ(core, 17);
  for (const auto& [code, phrase] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(status_reason(code), phrase);
  }
  EXPECT_EQ(status_reason(207), "");
  EXPECT_EQ(status_reason(511), "");
}

}  // namespace
}  // namespace brelvo::http
