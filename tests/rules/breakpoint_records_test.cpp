// The queue's records: the JSON the user interface reads, the edit it sends,
// how an edit changes a paused message, and the original body bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rules/breakpoint_loopback.h"
#include "rules/breakpoint_queue.h"
#include "rules/breakpoint_records.h"

namespace brelvo::rules::breakpoint {
namespace {

using testing::breakpoint_rule;
using testing::request_message;
using testing::response_message;

TEST(BreakpointRecords, HitAndDetailJson) {
  BreakpointHit hit{
      "bp-0000000000000003",       "f-1", "r-1",    "Pause \"API\"", Stage::Response, "GET",
      "https://example.com/a?b=1", 404,   "curl/8", 1700000000123,   299000,          300000};
  std::string rows;
  serialize_hits(rows, {hit, hit});
  const std::string one =
      R"({"id":"bp-0000000000000003","flowId":"f-1","ruleId":"r-1","ruleName":"Pause \"API\"",)"
      R"("stage":"response","method":"GET","url":"https://example.com/a?b=1","status":404,)"
      R"("userAgent":"curl/8","createdAt":1700000000123,"remainingMs":299000,"timeoutMs":300000})";
  EXPECT_EQ(rows, "[" + one + "," + one + "]");

  hit.stage = Stage::Request;
  hit.status.reset();
  BreakpointDetail detail{hit, {{"A", "1"}, {"A", "line\tbreak"}}, "caf\xC3\xA9\n", true};
  std::string out;
  detail.serialize(out);
  EXPECT_EQ(
      out,
      R"({"id":"bp-0000000000000003","flowId":"f-1","ruleId":"r-1","ruleName":"Pause \"API\"",)"
      R"("stage":"request","method":"GET","url":"https://example.com/a?b=1","status":null,)"
      R"("userAgent":"curl/8","createdAt":1700000000123,"remainingMs":299000,"timeoutMs":300000,)"
      R"("headers":[["A","1"],["A","line\tbreak"]],"body":"café\n","edited":true})");

  std::string empty;
  serialize_hits(empty, {});
  EXPECT_EQ(empty, "[]");
}

TEST(BreakpointRecords, QueueRowsCarryTheEntry) {
  BreakpointQueue queue;
  const std::string id =
      queue.register_entry("flow-7", breakpoint_rule(), "curl/8", response_message());
  auto rows = queue.list();
  ASSERT_EQ(rows.size(), 1u);
  const BreakpointHit& row = rows[0];
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.flow_id, "flow-7");
  EXPECT_EQ(row.rule_id, "rule-1");
  EXPECT_EQ(row.rule_name, "Pause API");
  EXPECT_EQ(row.stage, Stage::Response);
  EXPECT_EQ(row.method, "GET");
  EXPECT_EQ(row.status, 200);
  EXPECT_EQ(row.user_agent, "curl/8");
  EXPECT_EQ(row.timeout_ms, 300000u);
  EXPECT_GT(row.created_at, 0);
  EXPECT_LE(row.remaining_ms, 300000u);
  EXPECT_GT(row.remaining_ms, 0u);

  auto detail = queue.get(id);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->hit.id, id);
  EXPECT_EQ(detail->headers, (model::HeaderList{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(detail->body, "ok");
  EXPECT_FALSE(detail->edited);
}

TEST(BreakpointRecords, DeadlineSaturatesForHugeTimeouts) {
  BreakpointQueue queue(UINT64_MAX);
  queue.register_entry("f", breakpoint_rule(), "", request_message());
  auto row = queue.list().at(0);
  EXPECT_EQ(row.timeout_ms, UINT64_MAX);
  // The deadline is pinned at the largest time instead of wrapping around.
  EXPECT_LE(row.remaining_ms,
            static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(row.created_at));
  EXPECT_GT(row.remaining_ms, static_cast<std::uint64_t>(INT64_MAX) / 2);
}

struct EditCase {
  std::string name;
  std::string json;
  BreakpointEdit want;  // checked when error is empty
  std::string error;
};

TEST(BreakpointRecords, EditReading) {
  const std::vector<EditCase> cases = {
      {"object",
       R"({"url":"http://x/","method":"put","status":418,"headers":[["A","1"]],"body":""})",
       {"http://x/", "put", 418, model::HeaderList{{"A", "1"}}, ""},
       ""},
      {"null and missing are absent; unknown keys ignored",
       R"({"url":null,"extra":[1,{}]})",
       {},
       ""},
      {"array of five", R"([null,"GET",null,null,"b"])", {.method = "GET", .body = "b"}, ""},
      {"array of four",
       R"([null,"GET",null,null])",
       {},
       "invalid length 4, expected struct BreakpointEdit with 5 elements"},
      {"array of six",
       R"([null,null,null,null,null,null])",
       {},
       "invalid length 6, expected fewer elements in array"},
      {"status too large",
       R"({"status":65536})",
       {},
       "invalid value: integer `65536`, expected u16"},
      {"negative status", R"({"status":-1})", {}, "invalid value: integer `-1`, expected u16"},
      {"status as text", R"({"status":"200"})", {}, "invalid type: string \"200\", expected u16"},
      {"status with a fraction",
       R"({"status":200.5})",
       {},
       "invalid type: floating point `200.5`, expected u16"},
      {"status 0 and 65535 are in range", R"({"status":65535})", {.status = 65535}, ""},
      {"url as number", R"({"url":5})", {}, "invalid type: integer `5`, expected a string"},
      {"header pair of three",
       R"({"headers":[["a","b","c"]]})",
       {},
       "invalid length 3, expected fewer elements in array"},
      {"header pair as object",
       R"({"headers":[{"a":"b"}]})",
       {},
       "invalid type: map, expected a tuple of size 2"},
      {"repeated key", R"({"body":"a","body":"b"})", {}, "duplicate field `body`"},
      {"not a record",
       R"("text")",
       {},
       "invalid type: string \"text\", expected struct BreakpointEdit"},
      {"not JSON", R"({"url":)", {}, "EOF while parsing a value at line 1 column 7"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = BreakpointEdit::deserialize(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), c.want);
      // The parsed-argument path reads the same.
      auto from_value = BreakpointEdit::from_argument(nlohmann::json::parse(c.json));
      ASSERT_TRUE(from_value.ok());
      EXPECT_EQ(from_value.value(), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

struct ApplyCase {
  std::string name;
  Stage stage;
  BreakpointEdit edit;
  bool want_edited;
  std::function<void(const BreakpointMessage&)> check;
};

TEST(BreakpointRecords, ApplyChangesOnlyWhatDiffers) {
  const std::vector<ApplyCase> cases = {
      {"blank url is ignored",
       Stage::Request,
       {.url = "  \t "},
       false,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.url, "http://example.com/a"); }},
      {"url is trimmed",
       Stage::Response,
       {.url = " http://other/x "},
       true,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.url, "http://other/x"); }},
      {"same url after trimming",
       Stage::Request,
       {.url = "http://example.com/a\n"},
       false,
       nullptr},
      {"method trimmed and upper-cased",
       Stage::Request,
       {.method = " post "},
       false,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.method, "POST"); }},
      {"method changed",
       Stage::Request,
       {.method = "\xE2\x80\x83patch"},
       true,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.method, "PATCH"); }},
      {"full Unicode upper-casing",
       Stage::Request,
       {.method = "stra\xC3\x9F"
                  "e"},
       true,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.method, "STRASSE"); }},
      {"method ignored at the response stage",
       Stage::Response,
       {.method = "DELETE"},
       false,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.method, "GET"); }},
      {"status ignored at the request stage",
       Stage::Request,
       {.status = 418},
       false,
       [](const BreakpointMessage& m) { EXPECT_FALSE(m.status.has_value()); }},
      {"status set at the response stage",
       Stage::Response,
       {.status = 418},
       true,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.status, 418); }},
      {"same status", Stage::Response, {.status = 200}, false, nullptr},
      {"equal headers",
       Stage::Request,
       {.headers = model::HeaderList{{"Host", "example.com"}, {"User-Agent", "curl/8"}}},
       false,
       nullptr},
      {"header name in another case",
       Stage::Request,
       {.headers = model::HeaderList{{"host", "example.com"}, {"User-Agent", "curl/8"}}},
       true,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.headers.at(0).first, "host"); }},
      {"empty body is an edit",
       Stage::Request,
       {.body = ""},
       true,
       [](const BreakpointMessage& m) { EXPECT_EQ(m.body, ""); }},
      {"same body", Stage::Request, {.body = "hello"}, false, nullptr},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    BreakpointQueue queue;
    BreakpointMessage m = c.stage == Stage::Request ? request_message() : response_message();
    const std::string id = queue.register_entry("f", breakpoint_rule(), "", m);
    ASSERT_TRUE(queue.apply(id, c.edit).ok());
    EXPECT_EQ(queue.get(id)->edited, c.want_edited);
    auto done = queue.finish(id);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->edited, c.want_edited);
    if (c.check) c.check(*done);
  }
}

TEST(BreakpointRecords, EditedStaysSetOnceChanged) {
  BreakpointQueue queue;
  const std::string id = queue.register_entry("f", breakpoint_rule(), "", request_message());
  ASSERT_TRUE(queue.apply(id, {.body = "changed"}).ok());
  ASSERT_TRUE(queue.apply(id, {.body = "changed"}).ok());
  EXPECT_TRUE(queue.get(id)->edited);
}

TEST(BreakpointRecords, ApplyRefusesLineBreaksAndNulInTypedFields) {
  struct Case {
    std::string name;
    Stage stage;
    BreakpointEdit edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"method with CR LF",
       Stage::Request,
       {.method = "GET / HTTP/1.1\r\nX: y"},
       "HTTP method must not contain CR, LF or NUL"},
      {"method with NUL",
       Stage::Request,
       {.method = std::string("GE\0T", 4)},
       "HTTP method must not contain CR, LF or NUL"},
      {"header name with LF",
       Stage::Response,
       {.headers = model::HeaderList{{"X\nY", "1"}}},
       "header name must not contain CR, LF or NUL"},
      {"header value with CR LF",
       Stage::Request,
       {.headers = model::HeaderList{{"X-A", "1\r\nSet-Cookie: a=b"}}, .body = "kept out too"},
       "header value of \"X-A\" must not contain CR, LF or NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BreakpointQueue queue;
    const std::string id =
        queue.register_entry("f", breakpoint_rule(), "",
                             c.stage == Stage::Request ? request_message() : response_message());
    auto got = queue.apply(id, c.edit);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    // Nothing of the edit was applied.
    EXPECT_FALSE(queue.get(id)->edited);
  }
  // At the response stage the method is not used, so it is not refused.
  BreakpointQueue queue;
  const std::string id = queue.register_entry("f", breakpoint_rule(), "", response_message());
  EXPECT_TRUE(queue.apply(id, {.method = "A\r\nB"}).ok());
}

// A paused binary body must go on byte for byte unless the user edits it:
// its display text has the invalid sequences replaced.
TEST(BreakpointRecords, OriginalBodyBytesSurviveAPause) {
  const std::string png("\x89PNG\r\n\x1a\n\x00\xff\xfe", 11);
  BreakpointMessage m = response_message();
  m.set_body_bytes(png);
  EXPECT_EQ(m.body,
            "\xEF\xBF\xBDPNG\r\n\x1a\n" + std::string(1, '\0') + "\xEF\xBF\xBD\xEF\xBF\xBD");

  BreakpointQueue queue;
  const std::string id = queue.register_entry("f", breakpoint_rule(), "", m);
  // Editing a header marks the message edited (the response is rebuilt) but
  // the body sent is still the original bytes.
  ASSERT_TRUE(queue.apply(id, {.headers = model::HeaderList{{"Content-Type", "image/png"}}}).ok());
  // Sending the shown text back unchanged is no body edit either.
  ASSERT_TRUE(queue.apply(id, {.body = queue.get(id)->body}).ok());
  auto kept = queue.finish(id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->edited);
  EXPECT_FALSE(kept->body_edited);
  EXPECT_EQ(kept->body_bytes(), png);

  const std::string id2 = queue.register_entry("f", breakpoint_rule(), "", m);
  ASSERT_TRUE(queue.apply(id2, {.body = "replaced"}).ok());
  auto edited = queue.finish(id2);
  EXPECT_TRUE(edited->body_edited);
  EXPECT_EQ(edited->body_bytes(), "replaced");

  // A message built from text only sends its text.
  BreakpointMessage text_only = request_message();
  EXPECT_EQ(text_only.body_bytes(), "hello");
}

}  // namespace
}  // namespace brelvo::rules::breakpoint
