// The JSON form of Flow, Timing, RuleHit and WebSocketMessage: exact bytes on
// writing, the reader's rules and error texts on reading.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

}  // namespace
}  // namespace brelvo::model
