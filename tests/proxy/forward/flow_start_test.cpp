// The start and capture of flows.
#include "proxy/forward/flow_start.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace brelvo::proxy {
namespace {

TEST(BaseFlow, FromTheParsedRequest) {
  http::RequestMeta meta{"POST", "https", "h.test", 8443, "/p?q", {{"A", "1"}}};
  std::string raw = "POST /p?q HTTP/1.1\r\nA: 1\r\nContent-Length: 2\r\n\r\nhi";
  model::Flow flow = base_flow(meta, raw, "conn-1");
  EXPECT_TRUE(std::regex_match(
      flow.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << flow.id;
  EXPECT_NE(base_flow(meta, raw, "conn-1").id, flow.id);
  EXPECT_GT(flow.started_at, 1600000000000);

  model::Flow want;
  want.id = flow.id;
  want.started_at = flow.started_at;
  want.method = "POST";
  want.scheme = "https";
  want.host = "h.test";
  want.port = 8443;
  want.path = "/p?q";
  want.request_headers = {{"A", "1"}};
  want.request_size = raw.size();
  want.origin = "live";
  want.connection_id = "conn-1";
  EXPECT_EQ(flow, want);
}

TEST(CaptureChunk, Budget) {
  struct Case {
    std::uint64_t budget;
    std::string chunk;
    std::string captured;
    std::uint64_t budget_after;
    bool truncated;
  };
  const Case cases[] = {
      {10, "abcd", "abcd", 6, false}, {3, "abcd", "abc", 0, true}, {4, "abcd", "abcd", 0, false},
      {0, "", "", 0, true},           {0, "ab", "", 0, true},      {5, "", "", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    std::string buffer;
    std::uint64_t budget = c.budget;
    bool truncated = false;
    capture_chunk(buffer, budget, truncated, c.chunk);
    EXPECT_EQ(buffer, c.captured);
    EXPECT_EQ(budget, c.budget_after);
    EXPECT_EQ(truncated, c.truncated);
  }
  // A chunk that used the budget up exactly is marked by the next call.
  std::string buffer;
  std::uint64_t budget = 2;
  bool truncated = false;
  capture_chunk(buffer, budget, truncated, "ab");
  EXPECT_FALSE(truncated);
  capture_chunk(buffer, budget, truncated, "c");
  EXPECT_TRUE(truncated);
  EXPECT_EQ(buffer, "ab");
}

}  // namespace
}  // namespace brelvo::proxy
