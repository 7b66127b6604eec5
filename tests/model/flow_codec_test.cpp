// The JSON form of Flow, Timing, RuleHit and WebSocketMessage: exact bytes on
// writing, the reader's rules and error texts on reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/flow.h"

namespace brelvo::model {
namespace {

// A flow as the proxy builds one that got no response.
Flow bare_flow() {
  Flow f;
  f.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  f.method = "GET";
  f.scheme = "https";
  f.host = "example.com";
  f.port = 443;
  f.path = "/a?b=1";
  f.started_at = 1700000000000;
  f.request_size = 78;
  f.request_headers = {{"Host", "example.com"}, {"Accept", "*/*"}};
  return f;
}

constexpr std::string_view kBareFlowJson =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","method":"GET","scheme":"https",)"
    R"("host":"example.com","port":443,"path":"/a?b=1","status":null,"startedAt":1700000000000,)"
    R"("durationMs":null,"requestSize":78,"responseSize":0,)"
    R"("requestHeaders":[["Host","example.com"],["Accept","*/*"]],"responseHeaders":[],)"
    R"("requestBody":"","responseBody":"","error":null,"websocket":false,"origin":"live",)"
    R"("timing":null,"ruleHits":[]})";

// Every optional part filled, every number at an extreme of its range.
Flow full_flow() {
  Flow f = bare_flow();
  f.port = 65535;
  f.status = 200;
  f.started_at = INT64_MIN;
  f.duration_ms = UINT64_MAX;
  f.request_size = UINT64_MAX;
  f.response_size = 9223372036854775808ULL;  // just above INT64_MAX
  f.response_headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  f.request_body = "q\"\\\n\x01\x7f é 😀";
  f.response_body_base64 = "/w==";
  f.request_body_base64 = "AAE=";
  f.response_body_truncated = true;
  f.error = "upstream-connect-refused: no";
  f.websocket = true;
  f.origin = "replay";
  f.timing = Timing{1, 2, std::nullopt, 4, 0};
  f.rule_hits = {{"r1", "Block ads", "block", "blocked"},
                 {"__brelvo_no_caching__", "No Caching", "builtin", "no_caching"}};
  f.flag = "red";
  f.comment = "note";
  f.client_sni = "example.com";
  f.client_alpn = {"h2", "http/1.1"};
  f.connection_id = "6f1d2b4e-1c7a-4e33-9f0b-2a3c4d5e6f70";
  f.seq = -7;
  return f;
}

TEST(FlowJson, BareFlowIsWrittenWithTwentyKeysInOrder) {
  EXPECT_EQ(bare_flow().to_json(), kBareFlowJson);
}

TEST(FlowJson, FullFlowIsWrittenWithEveryKeyInOrder) {
  const std::string want =
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","method":"GET","scheme":"https",)"
      R"("host":"example.com","port":65535,"path":"/a?b=1","status":200,)"
      R"("startedAt":-9223372036854775808,"durationMs":18446744073709551615,)"
      R"("requestSize":18446744073709551615,"responseSize":9223372036854775808,)"
      R"("requestHeaders":[["Host","example.com"],["Accept","*/*"]],)"
      R"("responseHeaders":[["Set-Cookie","a=1"],["Set-Cookie","b=2"]],)"
      "\"requestBody\":\"q\\\"\\\\\\n\\u0001\x7f é 😀\",\"responseBody\":\"\","
      R"("requestBodyBase64":"AAE=","responseBodyBase64":"/w==","responseBodyTruncated":true,)"
      R"("error":"upstream-connect-refused: no","websocket":true,"origin":"replay",)"
      R"("timing":{"dnsMs":1,"connectMs":2,"tlsMs":null,"ttfbMs":4,"downloadMs":0},)"
      R"("ruleHits":[{"id":"r1","name":"Block ads","kind":"block","action":"blocked"},)"
      R"({"id":"__brelvo_no_caching__","name":"No Caching","kind":"builtin","action":"no_caching"}],)"
      R"("flag":"red","comment":"note","clientSni":"example.com","clientAlpn":["h2","http/1.1"],)"
      R"("connectionId":"6f1d2b4e-1c7a-4e33-9f0b-2a3c4d5e6f70","seq":-7})";
  EXPECT_EQ(full_flow().to_json(), want);
}

TEST(FlowJson, RoundTripsFieldByField) {
  for (const Flow& flow : {bare_flow(), full_flow()}) {
    SCOPED_TRACE(flow.to_json());
    auto back = Flow::deserialize(flow.to_json());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, flow);
  }
}

TEST(FlowJson, OtherRecordsRoundTrip) {
  for (const Timing& t : {Timing{}, Timing{0, UINT64_MAX, 3, std::nullopt, 5}}) {
    std::string text;
    t.serialize(text);
    auto back = Timing::deserialize(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, t);
  }
  RuleHit hit{"id\"", "name\n", "kind", "action"};
  std::string text;
  hit.serialize(text);
  EXPECT_EQ(text, R"({"id":"id\"","name":"name\n","kind":"kind","action":"action"})");
  auto back = RuleHit::deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, hit);
}

// The members of kBareFlowJson, to build variations of it.
std::vector<std::pair<std::string, std::string>> bare_members() {
  return {{"id", R"("0f8fad5b-d9cb-469f-a165-70867728950e")"},
          {"method", R"("GET")"},
          {"scheme", R"("https")"},
          {"host", R"("example.com")"},
          {"port", "443"},
          {"path", R"("/a?b=1")"},
          {"status", "null"},
          {"startedAt", "1700000000000"},
          {"durationMs", "null"},
          {"requestSize", "78"},
          {"responseSize", "0"},
          {"requestHeaders", R"([["Host","example.com"],["Accept","*/*"]])"},
          {"responseHeaders", "[]"},
          {"requestBody", R"("")"},
          {"responseBody", R"("")"},
          {"error", "null"},
          {"websocket", "false"},
          {"origin", R"("live")"},
          {"timing", "null"},
          {"ruleHits", "[]"}};
}

// An edit of the bare flow's members: drop keys, set values (replacing the
// member in place or appending it), append raw members.
struct Edit {
  std::vector<std::string> drop = {};
  std::vector<std::pair<std::string, std::string>> set = {};
  std::vector<std::pair<std::string, std::string>> append = {};
};

std::string edited_flow(const Edit& edit) {
  auto members = bare_members();
  for (const auto& key : edit.drop) {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
  }
  for (const auto& [key, value] : edit.set) {
    auto it =
        std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    if (it != members.end()) {
      it->second = value;
    } else {
      members.emplace_back(key, value);
    }
  }
  for (const auto& m : edit.append) members.push_back(m);
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

TEST(FlowJson, ReadingRejectsWithTheReadersText) {
  struct Case {
    const char* name;
    Edit edit;
    std::string_view error;
  };
  const Case cases[] = {
      {"no requestHeaders", {.drop = {"requestHeaders"}}, "missing field `requestHeaders`"},
      {"no id and no port", {.drop = {"port", "id"}}, "missing field `id`"},
      {"no truncated-free body", {.drop = {"responseBody"}}, "missing field `responseBody`"},
      {"port too big",
       {.set = {{"port", "70000"}}},
       "invalid value: integer `70000`, expected u16"},
      {"port negative", {.set = {{"port", "-1"}}}, "invalid value: integer `-1`, expected u16"},
      {"port fraction",
       {.set = {{"port", "8080.5"}}},
       "invalid type: floating point `8080.5`, expected u16"},
      {"port exponent",
       {.set = {{"port", "8e3"}}},
       "invalid type: floating point `8e3`, expected u16"},
      {"port as text",
       {.set = {{"port", R"("443")"}}},
       "invalid type: string \"443\", expected u16"},
      {"port null", {.set = {{"port", "null"}}}, "invalid type: null, expected u16"},
      {"status too big",
       {.set = {{"status", "65536"}}},
       "invalid value: integer `65536`, expected u16"},
      {"startedAt above i64",
       {.set = {{"startedAt", "9223372036854775808"}}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"startedAt below i64",
       {.set = {{"startedAt", "-9223372036854775809"}}},
       "invalid value: integer `-9223372036854775809`, expected i64"},
      {"requestSize above u64",
       {.set = {{"requestSize", "18446744073709551616"}}},
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"durationMs negative",
       {.set = {{"durationMs", "-5"}}},
       "invalid value: integer `-5`, expected u64"},
      {"origin null", {.set = {{"origin", "null"}}}, "invalid type: null, expected a string"},
      {"websocket null",
       {.set = {{"websocket", "null"}}},
       "invalid type: null, expected a boolean"},
      {"websocket as number",
       {.set = {{"websocket", "1"}}},
       "invalid type: integer `1`, expected a boolean"},
      {"ruleHits null", {.set = {{"ruleHits", "null"}}}, "invalid type: null, expected a sequence"},
      {"comment null", {.set = {{"comment", "null"}}}, "invalid type: null, expected a string"},
      {"seq null", {.set = {{"seq", "null"}}}, "invalid type: null, expected i64"},
      {"clientAlpn of numbers",
       {.set = {{"clientAlpn", "[1]"}}},
       "invalid type: integer `1`, expected a string"},
      {"header pair of one",
       {.set = {{"requestHeaders", R"([["Host"]])"}}},
       "invalid length 1, expected a tuple of size 2"},
      {"header pair of three",
       {.set = {{"requestHeaders", R"([["a","b","c"]])"}}},
       "invalid length 3, expected fewer elements in array"},
      {"header pair with a number",
       {.set = {{"responseHeaders", R"([["a",1]])"}}},
       "invalid type: integer `1`, expected a string"},
      {"header as object",
       {.set = {{"responseHeaders", R"([{"a":"b"}])"}}},
       "invalid type: map, expected a tuple of size 2"},
      {"timing as text",
       {.set = {{"timing", R"("x")"}}},
       "invalid type: string \"x\", expected struct Timing"},
      {"timing with a repeated key",
       {.set = {{"timing", R"({"dnsMs":1,"dnsMs":2})"}}},
       "duplicate field `dnsMs`"},
      {"timing too long",
       {.set = {{"timing", "[1,2,3,4,5,6]"}}},
       "invalid length 6, expected fewer elements in array"},
      {"rule hit without action",
       {.set = {{"ruleHits", R"([{"id":"a","name":"b","kind":"c"}])"}}},
       "missing field `action`"},
      {"rule hit array too short",
       {.set = {{"ruleHits", R"([["a","b","c"]])"}}},
       "invalid length 3, expected struct RuleHit with 4 elements"},
      {"rule hit as text",
       {.set = {{"ruleHits", R"(["a"])"}}},
       "invalid type: string \"a\", expected struct RuleHit"},
      {"id twice", {.append = {{"id", R"("x")"}}}, "duplicate field `id`"},
      {"id twice, the second of a wrong type", {.append = {{"id", "5"}}}, "duplicate field `id`"},
      // The first failure in text order decides.
      {"wrong type before a duplicate",
       {.set = {{"port", "-1"}}, .append = {{"id", R"("x")"}}},
       "invalid value: integer `-1`, expected u16"},
      {"wrong type before a missing key",
       {.drop = {"responseBody"}, .set = {{"port", "true"}}},
       "invalid type: boolean `true`, expected u16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = edited_flow(c.edit);
    SCOPED_TRACE(text);
    auto got = Flow::deserialize(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(FlowJson, ReadingFillsDefaultsAndSkipsUnknownKeys) {
  struct Case {
    const char* name;
    Edit edit;
    std::function<void(Flow&)> change;  // from bare_flow() to the expected flow
  };
  const Case cases[] = {
      {"exact bare text", {}, [](Flow&) {}},
      {"no origin, websocket, ruleHits",
       {.drop = {"origin", "websocket", "ruleHits"}},
       [](Flow&) {}},
      {"no status, durationMs, error, timing",
       {.drop = {"status", "durationMs", "error", "timing"}},
       [](Flow&) {}},
      {"null for keys left out when absent",
       {.set = {{"flag", "null"}, {"clientSni", "null"}, {"connectionId", "null"}}},
       [](Flow&) {}},
      {"status null and zero",
       {.set = {{"status", "0"}, {"durationMs", "0"}}},
       [](Flow& f) {
         f.status = 0;
         f.duration_ms = 0;
       }},
      {"negative zero is zero", {.set = {{"port", "-0"}}}, [](Flow& f) { f.port = 0; }},
      {"integer extremes",
       {.set = {{"requestSize", "18446744073709551615"},
                {"responseSize", "9223372036854775808"},
                {"startedAt", "-9223372036854775808"}}},
       [](Flow& f) {
         f.request_size = UINT64_MAX;
         f.response_size = 9223372036854775808ULL;
         f.started_at = INT64_MIN;
       }},
      {"unknown keys of any kind, some repeated",
       {.append = {{"extra", R"({"a":[1,{"b":null}],"a":2})"},
                   {"extra", "1.5e300"},
                   {"Id", R"("case matters")"}}},
       [](Flow&) {}},
      {"timing in array form, cut short",
       {.set = {{"timing", "[1,null,3]"}}},
       [](Flow& f) {
         f.timing = Timing{1, std::nullopt, 3, std::nullopt, std::nullopt};
       }},
      {"timing as an empty object",
       {.set = {{"timing", "{}"}}},
       [](Flow& f) { f.timing = Timing{}; }},
      {"rule hit in array form",
       {.set = {{"ruleHits", R"([["a","b","c","d"]])"}}},
       [](Flow& f) {
         f.rule_hits = {{"a", "b", "c", "d"}};
       }},
      {"repeated header names keep their order",
       {.set = {{"responseHeaders", R"([["Set-Cookie","a"],["X","1"],["Set-Cookie","b"]])"}}},
       [](Flow& f) {
         f.response_headers = {{"Set-Cookie", "a"}, {"X", "1"}, {"Set-Cookie", "b"}};
       }},
      {"escapes and surrogate pairs",
       {.set = {{"comment", R"("\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00")"}}},
       [](Flow& f) { f.comment = std::string("\"\\/\b\f\n\r\t\0", 9) + "é😀"; }},
      {"seq", {.set = {{"seq", "42"}}}, [](Flow& f) { f.seq = 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = edited_flow(c.edit);
    SCOPED_TRACE(text);
    Flow want = bare_flow();
    c.change(want);
    auto got = Flow::deserialize(text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, want);
  }
}

TEST(FlowJson, ReadingWholeTextFailures) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("flow")", "invalid type: string \"flow\", expected struct Flow"},
      {"null", "invalid type: null, expected struct Flow"},
      {"42", "invalid type: integer `42`, expected struct Flow"},
      {std::string(kBareFlowJson) + "x", "trailing characters at line 1 column 408"},
      {std::string(kBareFlowJson) + "{}", "trailing characters at line 1 column 408"},
      {std::string(kBareFlowJson.substr(0, 40)), "EOF while parsing a string at line 1 column 40"},
      {"{\"id\":\"a\xff\"}", "invalid unicode code point at line 1 column 9"},
  };
  ASSERT_EQ(kBareFlowJson.size(), 407u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Flow::deserialize(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// The values of a flow's 29 keys in table order, as JSON texts.
std::vector<std::string> full_flow_elements() {
  const Flow f = full_flow();
  auto json_of = [](auto write) {
    std::string s;
    write(s);
    return s;
  };
  std::string timing = json_of([&](std::string& s) { f.timing->serialize(s); });
  std::string hits = "[" + json_of([&](std::string& s) { f.rule_hits[0].serialize(s); }) + "," +
                     json_of([&](std::string& s) { f.rule_hits[1].serialize(s); }) + "]";
  return {R"("0f8fad5b-d9cb-469f-a165-70867728950e")",
          R"("GET")",
          R"("https")",
          R"("example.com")",
          "65535",
          R"("/a?b=1")",
          "200",
          "-9223372036854775808",
          "18446744073709551615",
          "18446744073709551615",
          "9223372036854775808",
          R"([["Host","example.com"],["Accept","*/*"]])",
          R"([["Set-Cookie","a=1"],["Set-Cookie","b=2"]])",
          "\"q\\\"\\\\\\n\\u0001\x7f é 😀\"",
          R"("")",
          R"("AAE=")",
          R"("/w==")",
          "true",
          R"("upstream-connect-refused: no")",
          "true",
          R"("replay")",
          timing,
          hits,
          R"("red")",
          R"("note")",
          R"("example.com")",
          R"(["h2","http/1.1"])",
          R"("6f1d2b4e-1c7a-4e33-9f0b-2a3c4d5e6f70")",
          "-7"};
}

std::string array_of(const std::vector<std::string>& elements, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += elements[i];
  }
  return out + "]";
}

TEST(FlowJson, ArrayForm) {
  const auto elements = full_flow_elements();
  ASSERT_EQ(elements.size(), 29u);

  auto whole = Flow::deserialize(array_of(elements, 29));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, full_flow());

  // Everything after `error` has a default.
  auto cut = Flow::deserialize(array_of(elements, 19));
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->error, full_flow().error);
  EXPECT_EQ(cut->origin, "live");
  EXPECT_FALSE(cut->websocket);
  EXPECT_FALSE(cut->timing);
  EXPECT_EQ(cut->seq, 0);

  // status, durationMs and error count as required in this form.
  for (std::size_t n : {0u, 6u, 8u, 15u, 18u}) {
    SCOPED_TRACE(n);
    auto got = Flow::deserialize(array_of(elements, n));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(),
              "invalid length " + std::to_string(n) + ", expected struct Flow with 29 elements");
  }
  auto extra = elements;
  extra.push_back("0");
  auto too_long = Flow::deserialize(array_of(extra, 30));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "invalid length 30, expected fewer elements in array");

  // A wrong-typed element fails as in the object form.
  auto wrong = elements;
  wrong[4] = "70000";
  auto bad = Flow::deserialize(array_of(wrong, 29));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid value: integer `70000`, expected u16");
}

// A field may hold bytes straight from the wire. The stored text must still
// be valid UTF-8 and read back, or the flow would vanish from every listing.
TEST(FlowJson, InvalidUtf8IsWrittenLossilyAndReadsBack) {
  Flow f = bare_flow();
  f.request_headers.push_back({"X-Raw",
                               "a\xff\xfe"
                               "b"});
  f.response_headers.push_back({"X-Cut\xe2\x82", "\xf0\x9f\x98"});
  f.path = "/\xc0\xaf";
  f.error = "upstream-read: \xed\xa0\x80";
  const std::string text = f.to_json();
  auto back = Flow::deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->request_headers.back(), Header("X-Raw",
                                                 "a\uFFFD\uFFFD"
                                                 "b"));
  EXPECT_EQ(back->response_headers.back(), Header("X-Cut\uFFFD", "\uFFFD"));
  EXPECT_EQ(back->path, "/\uFFFD\uFFFD");
  EXPECT_EQ(back->error, "upstream-read: \uFFFD\uFFFD\uFFFD");
  // Everything else is untouched, and writing again is stable.
  EXPECT_EQ(back->request_headers.front(), f.request_headers.front());
  EXPECT_EQ(back->to_json(), text);
}

TEST(WebSocketMessageJson, WritesEightOrTenKeys) {
  WebSocketMessage m;
  m.id = "m1";
  m.flow_id = "f1";
  m.direction = "client_to_server";
  m.kind = "Text";
  m.started_at = 1700000000001;
  m.size = 5;
  m.payload = "hello";
  std::string text;
  m.serialize(text);
  EXPECT_EQ(text, R"({"id":"m1","flowId":"f1","direction":"client_to_server","kind":"Text",)"
                  R"("startedAt":1700000000001,"size":5,"payload":"hello","truncated":false})");

  WebSocketMessage b = m;
  b.payload_encoding = "base64";
  b.payload = "aGVsbG8=";
  b.truncated = true;
  b.compressed = true;
  text.clear();
  b.serialize(text);
  EXPECT_EQ(text, R"({"id":"m1","flowId":"f1","direction":"client_to_server","kind":"Text",)"
                  R"("startedAt":1700000000001,"size":5,"payload":"aGVsbG8=","truncated":true,)"
                  R"("payloadEncoding":"base64","compressed":true})");

  // Only the exact four characters "text" are left out.
  WebSocketMessage upper = m;
  upper.payload_encoding = "Text";
  text.clear();
  upper.serialize(text);
  EXPECT_NE(text.find(R"("payloadEncoding":"Text")"), std::string::npos);

  for (const WebSocketMessage& each : {m, b, upper}) {
    text.clear();
    each.serialize(text);
    auto back = WebSocketMessage::deserialize(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, each);
  }
}

TEST(WebSocketMessageJson, Reading) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads as `payload_encoding`
    std::string_view payload_encoding;
  };
  const Case cases[] = {
      {R"({"id":"m","flowId":"f","direction":"sideways","kind":"Odd","startedAt":-1,"size":0,)"
       R"("payload":"","truncated":false})",
       "", "text"},
      {R"(["m","f","d","k",0,0,"",false])", "", "text"},
      {R"(["m","f","d","k",0,0,"",false,"base64",true])", "", "base64"},
      {R"(["m","f","d","k",0,0,""])",
       "invalid length 7, expected struct WebSocketMessage with 10 elements", ""},
      {R"(["m","f","d","k",0,0,"",false,"text",false,1])",
       "invalid length 11, expected fewer elements in array", ""},
      {R"({"id":"m","flowId":"f","direction":"d","kind":"k","startedAt":0,"size":0,"payload":""})",
       "missing field `truncated`", ""},
      {R"({"id":"m","flowId":"f","direction":"d","kind":"k","startedAt":0,"size":0,)"
       R"("payload":"","truncated":false,"payloadEncoding":null})",
       "invalid type: null, expected a string", ""},
      {R"(true)", "invalid type: boolean `true`, expected struct WebSocketMessage", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = WebSocketMessage::deserialize(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->payload_encoding, c.payload_encoding);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(RecordJson, TimingAndRuleHitReading) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case timing_cases[] = {
      {"{}", ""},
      {"[]", ""},
      {R"({"dnsMs":null,"connectMs":1,"tlsMs":2,"ttfbMs":3,"downloadMs":18446744073709551615})",
       ""},
      {R"({"dnsMs":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"("t")", "invalid type: string \"t\", expected struct Timing"},
  };
  for (const Case& c : timing_cases) {
    SCOPED_TRACE(c.text);
    auto got = Timing::deserialize(c.text);
    EXPECT_EQ(got.ok() ? "" : got.error(), c.error);
  }
  const Case hit_cases[] = {
      {R"({"id":"a","name":"b","kind":"c","action":"d"})", ""},
      {R"(["a","b","c","d"])", ""},
      {R"({"name":"b","kind":"c"})", "missing field `id`"},
      {R"(["a","b","c"])", "invalid length 3, expected struct RuleHit with 4 elements"},
      {R"({"id":"a","name":"b","kind":"c","action":"d","kind":"e"})", "duplicate field `kind`"},
  };
  for (const Case& c : hit_cases) {
    SCOPED_TRACE(c.text);
    auto got = RuleHit::deserialize(c.text);
    EXPECT_EQ(got.ok() ? "" : got.error(), c.error);
  }
}

TEST(RecordJson, OptionalStatusMember) {
  std::string out;
  serialize_optional_status(out, std::nullopt);
  out += ",";
  serialize_optional_status(out, 65535);
  EXPECT_EQ(out, R"("status":null,"status":65535)");
}

}  // namespace
}  // namespace brelvo::model
