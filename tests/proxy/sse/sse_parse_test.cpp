// Whole-body server-sent-event parsing, OpenAI-style aggregation, the JSON
// forms, and parse_sse against a real store.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "proxy/sse/sse_parse.h"
#include "support/websocket_test_store.h"

namespace brelvo::proxy::sse {
namespace {

using namespace std::string_literals;

SseEvent data_event(std::string data, std::uint64_t lines = 1) {
  SseEvent e;
  e.data = std::move(data);
  e.data_lines = lines;
  return e;
}

std::string chunk(std::string_view content, std::string_view reasoning = "") {
  std::string delta = R"({"content":")" + std::string(content) + "\"";
  if (!reasoning.empty()) delta += R"(,"reasoning_content":")" + std::string(reasoning) + "\"";
  return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)" +
         delta + "}}]}\n\n";
}

TEST(SseParse, Blocks) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<SseEvent> events;
    std::uint64_t heartbeats = 0;
  };
  SseEvent commented = data_event("x");
  commented.comment = "keep-alive";
  SseEvent retried = data_event("r");
  retried.retry = 3000;
  SseEvent retry_cleared = data_event("r");
  SseEvent with_id = data_event("i");
  with_id.id = "7";
  SseEvent empty_type = data_event("e");
  empty_type.event = "";
  SseEvent full = data_event("payload");
  full.event = "update";
  full.id = "42";
  const Case cases[] = {
      {"two data lines and a blank line", "data: a\ndata: b\n\n", {data_event("a\nb", 2)}},
      {"the last block needs no blank line", "data: a\ndata: b", {data_event("a\nb", 2)}},
      {"CR alone ends lines",
       "data: a\rdata: b\r\rdata: c\r",
       {data_event("a\nb", 2), data_event("c")}},
      {"CR LF ends lines", "data: a\r\n\r\ndata: b\r\n\r\n", {data_event("a"), data_event("b")}},
      {"comment-only block is a heartbeat", ": keep-alive\n\ndata: x\n\n", {data_event("x")}, 1},
      {"comment with data is kept", ": keep-alive\ndata: x\n\n", {commented}},
      {"retry set", "retry: 3000\ndata: r\n\n", {retried}},
      {"later bad retry clears it", "retry: 3000\nretry: 3s\ndata: r\n\n", {retry_cleared}},
      {"retry beyond 64 bits clears it",
       "retry: 3000\nretry: 99999999999999999999\ndata: r\n",
       {retry_cleared}},
      {"id with NUL is ignored", "id: 7\nid: 8\0x\ndata: i\n\n"s, {with_id}},
      {"event with nothing after the colon", "event:\ndata: e\n\n", {empty_type}},
      {"no space after colon, unknown field ignored",
       "event:update\nid:42\nfoo: bar\ndata:payload\n\n",
       {full}},
      {"line without colon is a field name", "data\n\n", {data_event("")}},
      {"byte-order mark skipped",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {data_event("a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SseParse got = parse(c.body);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.heartbeats, c.heartbeats);
    EXPECT_TRUE(got.is_sse);
    EXPECT_EQ(got.format, "unknown");
    EXPECT_EQ(got.parse_error, std::nullopt);
  }
}

TEST(SseParse, NotAStream) {
  SseParse json = parse(R"({"a":1})");
  EXPECT_FALSE(json.is_sse);
  EXPECT_EQ(json.parse_error, "Body is not an SSE stream: no field lines found");
  EXPECT_TRUE(json.events.empty());

  SseParse blank = parse("  \n \n\t");
  EXPECT_TRUE(blank.is_sse);
  EXPECT_EQ(blank.parse_error, std::nullopt);
  EXPECT_TRUE(blank.events.empty());
}

TEST(SseParse, OpenAiAggregation) {
  struct Case {
    const char* name;
    std::string body;
    std::string format;
    std::optional<std::string> aggregated;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"content pieces", chunk("Hel") + chunk("lo") + "data: [DONE]\n\n", "openai", "Hello",
       std::nullopt},
      {"reasoning first", chunk("Hel", "think") + chunk("lo") + "data: [DONE]\n\n", "openai",
       "[reasoning]\nthink\n\nHello", std::nullopt},
      {"message instead of delta",
       R"(data: {"choices":[{"message":{"content":"whole"}}]})"
       "\n\n",
       "openai", "whole", std::nullopt},
      {"only DONE", "data: [DONE]\n\n", "openai", std::nullopt,
       "OpenAI-style stream, but no message content was found"},
      {"empty choices and a non-JSON line", "data: {\"choices\":[]}\n\ndata: oops\n\n", "openai",
       std::nullopt,
       "OpenAI-style stream, but no message content was found (some data lines are not JSON)"},
      {"plain events", "data: hello\n\ndata: {\"x\":1}\n\n", "unknown", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SseParse got = parse(c.body);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.aggregated, c.aggregated);
    EXPECT_EQ(got.parse_error, c.note);
  }
}

TEST(SseParse, Limits) {
  std::string many;
  for (int i = 0; i < 6000; ++i) many += "data: " + std::to_string(i) + "\n\n";
  SseParse got = parse(many);
  EXPECT_EQ(got.events.size(), 5000u);
  EXPECT_EQ(got.events.back().data, "4999");
  EXPECT_TRUE(got.truncated);

  // 3 MiB of content in three-byte characters: cut at 2 MiB on a boundary.
  std::string euro;
  for (int i = 0; i < 1000; ++i) euro += "\xE2\x82\xAC";
  std::string body;
  for (std::size_t total = 0; total < 3 * 1048576; total += euro.size()) body += chunk(euro);
  got = parse(body);
  ASSERT_TRUE(got.aggregated);
  EXPECT_LE(got.aggregated->size(), 2097152u);
  EXPECT_GT(got.aggregated->size(), 2097152u - 3);
  EXPECT_TRUE(base::is_valid_utf8(*got.aggregated));
  EXPECT_EQ(got.parse_error, "Aggregated message exceeded 2048 KiB and was truncated");
}

TEST(SseParse, JsonForms) {
  SseParse got = parse("event: e\nid: 1\nretry: 5\n: note\ndata: \"q\"\n\n: hb\n\n");
  EXPECT_EQ(got.body(),
            R"({"events":[{"event":"e","id":"1","retry":5,"data":"\"q\"","comment":"note",)"
            R"("dataLines":1,"heartbeat":false}],"aggregated":null,"format":"unknown",)"
            R"("parseError":null,"heartbeats":1,"truncated":false,"isSse":true})");
  EXPECT_EQ(parse("data: x").body(),
            R"({"events":[{"event":null,"id":null,"retry":null,"data":"x","comment":null,)"
            R"("dataLines":1,"heartbeat":false}],"aggregated":null,"format":"unknown",)"
            R"("parseError":null,"heartbeats":0,"truncated":false,"isSse":true})");
}

TEST(SseParse, IsSseHeaders) {
  struct Case {
    model::HeaderList headers;
    bool want;
  };
  const Case cases[] = {
      {{{"Content-Type", "text/event-stream"}}, true},
      {{{"content-type", " Text/Event-Stream ; charset=utf-8"}}, true},
      {{{"X-A", "1"}, {"Content-Type", "application/json"}, {"CONTENT-TYPE", "text/event-stream"}},
       true},
      {{{"Content-Type", "application/json"}}, false},
      {{{"Content-Type", "text/event-streams"}}, false},
      {{{"Accept", "text/event-stream"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "" : c.headers.back().second);
    EXPECT_EQ(is_sse_headers(c.headers), c.want);
  }
}

class ParseSseCommand : public brelvo::testing::ws::WsStoreFixture {};

TEST_F(ParseSseCommand, FindsTheStoredFlow) {
  model::Flow f = flow("flow-sse");
  f.response_body = "data: a\n\ndata: b\n\n";
  ASSERT_TRUE(store().add_flow(f).ok());
  model::Flow binary = flow("flow-bin", 1700000000001);
  binary.response_body_base64 = "AP8=";
  ASSERT_TRUE(store().add_flow(binary).ok());

  auto got = parse_sse(store(), "flow-sse");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->events.size(), 2u);

  auto empty = parse_sse(store(), "flow-bin");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->events.empty());
  EXPECT_TRUE(empty->is_sse);

  auto missing = parse_sse(store(), "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "flow not found");
}

}  // namespace
}  // namespace brelvo::proxy::sse
