#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filter/filter.h"
#include "model/flow.h"

namespace brelvo::filter {
namespace {

using model::Flow;

// Small flows, each showing the fields a group of terms looks at.
std::map<std::string, Flow> fixtures() {
  std::map<std::string, Flow> flows;

  Flow& api = flows["api"];
  api.method = "GET";
  api.scheme = "https";
  api.host = "api.example.com";
  api.path = "/v1/users?id=7";
  api.status = 200;
  api.duration_ms = 250;
  api.response_size = 2048;
  api.request_headers = {{"Accept", "*/*"}, {"X-Id", "a"}, {"x-id", "b"}};
  api.response_headers = {{"Content-Type", "application/JSON; charset=UTF-8"}};
  api.response_body = "{\"name\":\"\u00DCn\u00EFcode \u00C0B\"}";
  api.response_body_base64 = "aGVsbG8=";  // "hello": base64 bodies are not searched

  Flow& form = flows["form"];
  form.method = "POST";
  form.scheme = "http";
  form.host = "Shop.Example.org";
  form.path = "/checkout";
  form.status = 302;
  form.request_headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  form.response_headers = {{"Content-Type", "application/json"}};
  form.request_body = "Item=Widget";
  form.flag = "red";
  form.comment = " \t\u3000\u00A0";

  Flow& failed = flows["failed"];
  failed.method = "GET";
  failed.scheme = "https";
  failed.host = "down.example.net";
  failed.path = "/";
  failed.error = "upstream-connect-refused: Connection refused (os error 111)";
  failed.comment = " retry later";
  failed.origin = "replay";

  Flow& socket = flows["socket"];
  socket.method = "GET";
  socket.scheme = "ws";
  socket.host = "chat.example.com";
  socket.path = "/socket";
  socket.status = 101;
  socket.websocket = true;
  socket.duration_ms = 60000;
  socket.response_headers = {{"Upgrade", "websocket"}};

  Flow& tunnel = flows["tunnel"];
  tunnel.method = "CONNECT";
  tunnel.scheme = "https";
  tunnel.host = "bank.example";
  tunnel.origin = "passthrough";
  tunnel.flag = "";

  Flow& unicode = flows["unicode"];
  unicode.method = "Get";
  unicode.scheme = "HTTPS";
  unicode.host = "B\u00DCCHER.\u212Aelvin.example";  // with a Kelvin sign
  unicode.path = "/Stra\u00DFe/\u00C0B";
  unicode.response_headers = {{"X-Title", "\u00C9T\u00C9"}};
  unicode.status = 200;

  Flow& big = flows["big"];
  big.method = "POST";
  big.host = "upload.example";
  big.request_body = std::string(1 << 21, 'a');
  for (int i = 0; i < 1 << 20; ++i) big.response_body += "\u00E9";
  big.response_body += "NEEDLE";
  return flows;
}

struct MatchCase {
  std::string query;
  std::string flow;
  bool want;
};

TEST(FilterMatch, QueriesAgainstFlows) {
  const MatchCase cases[] = {
      {"", "api", true},
      {"   ", "tunnel", true},
      // Free text: method, host and path (with its query), each alone.
      {"get", "api", true},
      {"API.example.COM", "api", true},
      {"id=7", "api", true},
      {"api.example.com/v1", "api", false},
      {"zzz", "api", false},
      {"stra\u00DFe/\u00E0b", "unicode", true},
      {"\u00C0B", "unicode", false},  // query capitals beyond ASCII never match
      // method equals, host contains.
      {"method:get", "unicode", true},
      {"method:ge", "api", false},
      {"method:post", "form", true},
      {"host:shop.EXAMPLE", "form", true},
      {"host:b\u00FCcher", "unicode", true},
      {"host:kelvin", "unicode", true},
      {"host:B\u00DCCHER", "unicode", false},
      // status and its negation; a flow without status.
      {"status:200 host:api", "api", true},
      {"status:404 host:api", "api", false},
      {"status:2xx", "api", true},
      {"status:3xx", "form", true},
      {"status:302", "form", true},
      {"status:30", "form", false},
      {"status:2xx", "failed", false},
      {"-status:2xx", "failed", true},
      {"-status:2xx", "api", false},
      {"-status:2xx", "form", true},
      // Errors are ignored when listing.
      {"bogus:1 method:get", "api", true},
      {"bogus:1 method:get", "form", false},
      {"-", "form", true},
      // type: the request content type wins over the response's.
      {"type:json", "api", true},
      {"type:other", "form", true},
      {"type:json", "form", false},
      // protocol: WebSocket words test the flag; others the scheme.
      {"protocol:WSS", "socket", true},
      {"protocol:websocket", "socket", true},
      {"protocol:ws", "api", false},
      {"protocol:HTTPS", "api", true},
      {"protocol:https", "unicode", true},
      {"protocol:http", "form", true},
      {"protocol:https", "form", false},
      // header: request first, then response; only the first of a name.
      {"header:x-id", "api", true},
      {"header:X-ID=", "api", true},
      {"header:x-id=a", "api", true},
      {"header:x-id=b", "api", false},
      {"header:content-type=json", "api", true},
      {"header:CONTENT-TYPE=utf-8", "api", true},
      {"header:content-type=x-www", "form", true},
      {"header:content-type=json", "form", false},
      {"header:x-missing", "api", false},
      {"header:x-title=\u00E9t\u00E9", "unicode", true},
      {"-header:upgrade", "socket", false},
      // body: the text bodies only.
      {"body:\u00FCn\u00EFcode", "api", true},
      {"body:widget", "form", true},
      {"body:hello", "api", false},
      {"body:needle", "big", true},
      {"body:aaab", "big", false},
      // size compares the response size.
      {"size:>1kb", "api", true},
      {"size:>2kb", "api", false},
      {"size:>=2kb", "api", true},
      {"size:<1b", "form", true},
      {"size:<=0", "form", true},
      {"size:>0", "form", false},
      // time needs a duration.
      {"time:>1s", "socket", true},
      {"time:>1s", "failed", false},
      {"time:<1s", "failed", false},
      {"-time:>1s", "failed", true},
      {"time:<2m", "socket", true},
      {"time:<1m", "socket", false},
      {"time:<=1m", "socket", true},
      {"time:>500", "api", false},
      {"time:<500", "api", true},
      // is: words.
      {"is:flagged", "form", true},
      {"is:flagged", "tunnel", true},
      {"is:flagged", "api", false},
      {"is:noted", "form", false},
      {"is:noted", "failed", true},
      {"is:error", "failed", true},
      {"is:error", "api", false},
      {"is:ws", "socket", true},
      {"is:ws", "api", false},
      {"is:replay", "failed", true},
      {"is:replay", "api", false},
      {"is:passthrough", "tunnel", true},
      {"-is:passthrough", "tunnel", false},
      // Every term must match.
      {"method:get -is:ws host:example", "api", true},
      {"method:get -is:ws host:example", "socket", false},
      {"example -is:error", "failed", false},
  };
  const std::map<std::string, Flow> flows = fixtures();
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.query + " on " + c.flow);
    ParsedQuery query = parse_query(c.query);
    EXPECT_EQ(matches_all(query, flows.at(c.flow)), c.want);
    EXPECT_EQ(matches_all(query.terms, flows.at(c.flow)), c.want);
  }
}

TEST(FilterMatch, TypeWord) {
  struct Case {
    std::string path;
    model::HeaderList request_headers;
    model::HeaderList response_headers;
    std::string want;
  };
  const Case cases[] = {
      {"/", {{"Content-Type", "application/json"}}, {{"Content-Type", "text/html"}}, "json"},
      {"/", {}, {{"Content-Type", "application/problem+JSON"}}, "json"},
      {"/submit",
       {{"content-type", "application/x-www-form-urlencoded"}},
       {{"Content-Type", "application/json"}},
       "other"},
      {"/data.json?x=1", {}, {{"Content-Type", "text/html"}}, "json"},
      {"/data.json", {}, {}, "json"},
      {"/data.jsonp", {}, {}, "other"},
      {"/a.json/b", {}, {}, "other"},
      {"/data.JSON", {}, {}, "other"},  // the path test is case-sensitive
      {"/x.json/data.json?q", {}, {}, "json"},
      {"/logo", {}, {{"Content-Type", "Image/PNG"}}, "images"},
      {"/logo", {}, {{"Content-Type", "x-image/png"}}, "other"},
      {"/app", {}, {{"Content-Type", "text/JavaScript"}}, "scripts"},
      {"/site", {}, {{"Content-Type", "text/css"}}, "stylesheets"},
      {"/", {}, {{"Content-Type", "text/html; charset=utf-8"}}, "documents"},
      {"/", {}, {{"X-Content-Type", "text/html"}}, "other"},
      {"/", {}, {{"Content-Type", "text/plain"}, {"Content-Type", "text/html"}}, "other"},
  };
  const std::string words[] = {"json",      "images", "scripts", "stylesheets",
                               "documents", "other",  "image"};
  for (const Case& c : cases) {
    Flow flow;
    flow.path = c.path;
    flow.request_headers = c.request_headers;
    flow.response_headers = c.response_headers;
    for (const std::string& word : words) {
      SCOPED_TRACE(c.path + " type:" + word);
      EXPECT_EQ(matches_all(parse_query("type:" + word), flow), word == c.want);
    }
  }
}

TEST(FilterMatch, HeaderValueLooksAtRequestFirst) {
  Flow flow;
  flow.request_headers = {{"X-A", "req"}, {"x-a", "second"}};
  flow.response_headers = {{"X-A", "resp"}, {"X-B", "only-resp"}};
  EXPECT_EQ(header_value(flow, "x-a"), "req");
  EXPECT_EQ(header_value(flow, "X-B"), "only-resp");
  EXPECT_EQ(header_value(flow, "x-c"), std::nullopt);
}

}  // namespace
}  // namespace brelvo::filter
