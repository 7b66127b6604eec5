// HTTP/1.x syntax and framing through a real socket: requests the proxy
// must refuse before anything reaches the upstream server, requests it must
// pass on byte for byte, and answers whose framing decides what the client
// gets: bodiless answers, bodies with trailers, informational heads and
// answers that are not valid.
#include <sys/socket.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "end_to_end/engine_support.h"
#include "http/message_parser.h"

namespace brelvo::engine_test {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class EngineHttpSyntax : public EngineFixture {
 protected:
  // Replaces every "{P}" with the port and "{X}" with the proxy's port.
  std::string fill(std::string text, std::uint16_t port) {
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
      text.replace(at, 3, std::to_string(port));
    for (auto at = text.find("{X}"); at != std::string::npos; at = text.find("{X}"))
      text.replace(at, 3, std::to_string(proxy_port()));
    return text;
  }
};

// `count` fields "a: 1".
std::string many_fields(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "a: 1\r\n";
  return out;
}

// ---- Requests ----

TEST_F(EngineHttpSyntax, InvalidRequestsAreRefusedAndNothingGoesUpstream) {
  struct Case {
    const char* name;
    std::string sent;
    bool end_stream;     // the client ends its side after sending
    std::string status;  // the status line's code
    std::string error;   // the stored flow's error
  };
  const std::string post = "POST http://127.0.0.1:{P}/p HTTP/1.1\r\n";
  const std::string big_start = "POST http://127.0.0.1:1/p HTTP/1.1\r\n";
  const Case cases[] = {
      {"length and chunked",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, "400",
       "client-request-invalid: bad Transfer-Encoding"},
      {"chunked and length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", false, "400",
       "client-request-invalid: bad Content-Length"},
      {"another coding and a length",
       post + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", false, "400",
       "client-request-invalid: Transfer-Encoding together with Content-Length"},
      {"chunkedchunked", post + "Transfer-Encoding: chunkedchunked\r\n\r\n0\r\n\r\n", false, "400",
       "client-request-invalid: bad Transfer-Encoding"},
      {"quoted chunked", post + "Transfer-Encoding: \"chunked\"\r\n\r\n0\r\n\r\n", false, "400",
       "client-request-invalid: bad Transfer-Encoding"},
      {"chunked not last", post + "Transfer-Encoding: chunked, deflate\r\n\r\n0\r\n\r\n", false,
       "400", "client-request-invalid: bad Transfer-Encoding"},
      {"chunked then a word", post + "Transfer-Encoding: chunked abc\r\n\r\n0\r\n\r\n", false,
       "400", "client-request-invalid: bad Transfer-Encoding"},
      {"chunked then a folded word", post + "Transfer-Encoding: chunked\r\n abc\r\n\r\n0\r\n\r\n",
       false, "400", "client-request-invalid: bad Transfer-Encoding"},
      {"chunked with a parameter", post + "Transfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\n", false,
       "400", "client-request-invalid: bad Transfer-Encoding"},
      {"chunked twice",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
       "400", "client-request-invalid: bad Transfer-Encoding"},
      {"a coding besides chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       false, "501", "client-request-invalid: unsupported Transfer-Encoding"},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false, "400",
       "client-request-invalid: multiple Content-Length"},
      {"length not a number", post + "Content-Length: 3x\r\n\r\nabc", false, "400",
       "client-request-invalid: bad Content-Length"},
      {"blank before the colon", post + "Content-Length : 3\r\n\r\nabc", false, "400",
       "client-request-invalid: bad field"},
      {"first field line folded", post + " X: 1\r\n\r\n", false, "400",
       "client-request-invalid: bad field"},
      {"bare CR", post + "X: a\rContent-Length: 3\r\n\r\nabc", false, "400",
       "client-request-invalid: bad line ending"},
      {"bare LF", "GET http://127.0.0.1:{P}/ HTTP/1.1\nX: 1\n\n", false, "400",
       "client-request-invalid: bad version"},
      {"NUL in a value", post + std::string("X: a\0b\r\n\r\n", 10), false, "400",
       "client-request-invalid: bad value"},
      {"empty name", post + ": a\r\n\r\n", false, "400", "client-request-invalid: bad field"},
      {"not HTTP/1", "GET http://127.0.0.1:{P}/ HTTP/2.0\r\n\r\n", false, "400",
       "client-request-invalid: bad version"},
      {"head cut off", "GET http://127.0.0.1:{P}/ HTTP/1.1\r\nX: 1\r\n", true, "400",
       "client-request-invalid: partial message"},
      {"body shorter than its length", post + "Content-Length: 10\r\n\r\nabc", true, "400",
       "client-request-invalid: partial message"},
      {"chunks that do not read", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       false, "400", "client-request-invalid: bad chunk"},
      // Refused as soon as the line has come, not when the client gives up.
      {"a quoted chunk extension left open",
       post + "Transfer-Encoding: chunked\r\n\r\n3;x=\"abc\r\nabc\r\n0\r\n\r\n", false, "400",
       "client-request-invalid: bad chunk extension"},
      {"a quoted extension left open after a chunk",
       post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n3;x=\"abc\r\nabc\r\n", false, "400",
       "client-request-invalid: bad chunk extension"},
      {"a quoted extension of the last chunk left open",
       post + "Transfer-Encoding: chunked\r\n\r\n0;x=\"abc\r\n\r\n", false, "400",
       "client-request-invalid: bad chunk extension"},
      {"a chunk size of 2^63", post + "Transfer-Encoding: chunked\r\n\r\n8000000000000000\r\n",
       false, "400", "client-request-invalid: chunk size too large"},
      {"a chunk size of 2^63 - 1", post + "Transfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n",
       false, "400", "client-request-invalid: chunk size too large"},
      {"a chunk of 16 MiB", post + "Transfer-Encoding: chunked\r\n\r\n1000000\r\nabc", false, "400",
       "client-request-invalid: chunk size too large"},
      {"chunk data not followed by its line end",
       post + "Transfer-Encoding: chunked\r\n\r\n5\r\nABCDE0\r\n", false, "400",
       "client-request-invalid: bad chunk"},
      {"more fields than a head may have", post + many_fields(1001) + "\r\n", false, "431",
       "client-request-invalid: more than 1000 header fields"},
      // A byte past the limit, without the head's end: every byte sent is
      // read before the answer.
      {"a head past its size limit",
       big_start + "X: " + std::string(http::kMaxHeadBytes + 1 - big_start.size() - 3, 'x'), false,
       "431", "client-request-invalid: head exceeds 256 KiB"},
      // A target is ASCII without control characters.
      {"UTF-8 in the path", "GET http://127.0.0.1:{P}/caf\xc3\xa9 HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: bad target"},
      {"a lone byte above 0x7F in the query",
       "GET /a?q=\xa0 HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n\r\n", false, "400",
       "client-request-invalid: bad target"},
      {"a control character in the path", "GET http://127.0.0.1:{P}/a\x01b HTTP/1.1\r\n\r\n", false,
       "400", "client-request-invalid: bad target"},
      {"DEL in the path", "GET http://127.0.0.1:{P}/a\x7f HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: bad target"},
      {"another scheme", "GET gopher://127.0.0.1:{P}/ HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: unsupported scheme"},
      {"port 0", "GET http://127.0.0.1:0/ HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: invalid request target"},
      {"CONNECT past the last port", "CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: invalid CONNECT target"},
      {"CONNECT to port 0", "CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: invalid CONNECT target"},
      {"CONNECT to no host name", "CONNECT a@b:443 HTTP/1.1\r\n\r\n", false, "400",
       "client-request-invalid: invalid CONNECT target"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nHost: elsewhere\r\n\r\n", false,
       "400", "client-request-invalid: more than one Host field"},
      {"Host past the last port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:70000\r\n\r\n", false, "400",
       "client-request-invalid: invalid Host"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", false, "400", "client-request-invalid: missing host"},
  };
  Upstream upstream(Upstream::answer(kOk));
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(proxy_port());
    client.send(fill(c.sent, upstream.port()));
    if (c.end_stream) client.shutdown_write();
    const auto [head, body] = split_response(client.read_until_close());
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + " ")) << head;
    EXPECT_TRUE(head.find("\r\nConnection: close") != std::string::npos) << head;
    client.shutdown_write();  // the proxy reads on until the client's end
    const auto ended = wait_connections(++index);
    EXPECT_EQ(ended.back(), c.error);
    const auto stored = flows();
    ASSERT_EQ(stored.size(), index);
    EXPECT_EQ(stored.back().error, c.error);
    EXPECT_EQ(stored.back().status, std::stoi(c.status));
  }
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineHttpSyntax, ARefusedTargetIsRecordedWithItsBytesPercentEncoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET http://127.0.0.1:1/caf\xc3\xa9 HTTP/1.1\r\n\r\n", "/caf%C3%A9"},
      {"GET /a?q=\xa0&r=\\ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "/a?q=%A0&r=%5C"},
  };
  std::size_t index = 0;
  for (const auto& [sent, path] : cases) {
    SCOPED_TRACE(path);
    RawClient client(proxy_port());
    client.send(sent);
    const auto [head, body] = split_response(client.read_until_close());
    EXPECT_TRUE(head.starts_with("HTTP/1.1 400 ")) << head;
    client.shutdown_write();
    wait_connections(++index);
    const model::Flow flow = flows().back();
    EXPECT_EQ(flow.error, "client-request-invalid: bad target");
    EXPECT_EQ(flow.host, "127.0.0.1");
    EXPECT_EQ(flow.path, path);
  }
}

TEST_F(EngineHttpSyntax, ValidRequestsReachTheUpstreamByteForByte) {
  struct Case {
    const char* name;
    std::string sent;
    std::string upstream_gets;
  };
  const Case cases[] = {
      {"an empty line before the request line",
       "\r\nGET http://127.0.0.1:{P}/a HTTP/1.1\r\nX: 1\r\n\r\n",
       "GET /a HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nX: 1\r\nConnection: close\r\n\r\n"},
      {"bytes above 0x7F in a value",
       "GET http://127.0.0.1:{P}/cafe HTTP/1.1\r\nX: \xa2 y\xff\r\n\r\n",
       "GET /cafe HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nX: \xa2 y\xff\r\nConnection: "
       "close\r\n\r\n"},
      {"a folded value is unfolded, never cut",
       "GET http://127.0.0.1:{P}/f HTTP/1.1\r\nX: one\r\n two\r\nY: 2\r\n\r\n",
       "GET /f HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nX: one two\r\nY: 2\r\nConnection: close\r\n\r\n"},
      {"origin form with a Host of an empty port", "GET /o HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n\r\n",
       "GET /o HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n"},
      {"a repeated length goes on once",
       "POST http://127.0.0.1:{P}/l HTTP/1.1\r\nContent-Length: 2, 2\r\nContent-Length: "
       "2\r\n\r\nhi",
       "POST /l HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 2\r\nConnection: "
       "close\r\n\r\nhi"},
      {"a chunked body with extensions and trailers",
       "POST http://127.0.0.1:{P}/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;x=1;y=\"a\\\";b\" ; z\r\nabc\r\n0\r\nT: 1\r\n\r\n",
       "POST /c HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 3\r\nConnection: "
       "close\r\n\r\nabc"},
  };
  Upstream upstream(Upstream::answer(kOk));
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(proxy_port());
    client.send(fill(c.sent, upstream.port()));
    EXPECT_EQ(client.read_until_close(), closing(kOk));
    EXPECT_EQ(upstream.request(index++), fill(c.upstream_gets, upstream.port()));
  }
  wait_connections(std::size(cases));
  const auto stored = flows();
  ASSERT_EQ(stored.size(), std::size(cases));
  // The flow keeps the text of what came: the folded value whole.
  EXPECT_EQ(header(stored[2].request_headers, "x"), "one two");
  EXPECT_EQ(stored[5].request_body, "abc");
}

TEST_F(EngineHttpSyntax, RequestsToTheProxyItselfAreAnsweredLocally) {
  const std::string cases[] = {
      "GET http://127.0.0.1:{X}/ HTTP/1.1\r\n\r\n",
      "GET http://localhost:{X}/x HTTP/1.1\r\n\r\n",
      "GET /y HTTP/1.1\r\nHost: 127.0.0.1:{X}\r\n\r\n",
      "GET http://[::1]:{X}/ HTTP/1.1\r\n\r\n",
      "CONNECT 0.0.0.0:{X} HTTP/1.1\r\n\r\n",
  };
  std::size_t index = 0;
  for (const std::string& sent : cases) {
    SCOPED_TRACE(sent);
    RawClient client(proxy_port());
    client.send(fill(sent, 0));
    const auto [head, body] = split_response(client.read_until_close());
    EXPECT_TRUE(head.starts_with("HTTP/1.1 508 Loop Detected\r\n")) << head;
    // The connection ended after one answer: the proxy did not call itself.
    EXPECT_EQ(wait_connections(++index).size(), index);
  }
  const auto stored = flows();
  ASSERT_EQ(stored.size(), std::size(cases));
  for (const model::Flow& flow : stored) {
    ASSERT_TRUE(flow.error.has_value());
    EXPECT_TRUE(flow.error->starts_with("proxy-loop-detected: ")) << *flow.error;
  }
}

// ---- Answers ----

TEST_F(EngineHttpSyntax, AnswersAreFramedAsTheyDeclare) {
  struct Case {
    const char* name;
    std::string method;
    std::string answer;         // what the server writes; it then keeps the connection
    std::string client_gets;    // before closing() is applied
    std::optional<int> status;  // of the stored flow
    std::string body;           // the stored response body
  };
  const std::string chunked_with_trailer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n";
  const Case cases[] = {
      {"204 with stray bytes after it", "GET",
       "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\nEVIL",
       "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"304 with stray bytes after it", "GET",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nEVIL",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\n", 304, ""},
      {"HEAD whose answer declares a length", "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, ""},
      {"chunked with a trailer, connection kept", "GET", chunked_with_trailer + "EXTRA",
       chunked_with_trailer, 200, "hello"},
      // The status line goes out whole: the space before the empty reason.
      {"a status line without a reason", "GET", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"a repeated length is relayed once", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"interim answers go first", "GET",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + kOk,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + kOk, 200,
       "ok"},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> done;
    auto finished = done.get_future();
    Upstream upstream([&](UpstreamConnection& connection) {
      if (connection.read_request().empty()) return;
      connection.write(c.answer);
      finished.wait_for(kDeadline);  // the connection stays open meanwhile
    });
    RawClient client(proxy_port());
    client.send(c.method + " http://127.0.0.1:" + std::to_string(upstream.port()) +
                "/a HTTP/1.1\r\n\r\n");
    std::string want = c.client_gets;
    // Only the final answer's head says that the connection closes.
    const auto final_at = want.rfind("HTTP/1.1 ");
    want = want.substr(0, final_at) + closing(want.substr(final_at));
    EXPECT_EQ(client.read_until_close(), want);
    done.set_value();
    wait_connections(++index);
    const auto stored = flows();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().status, c.status);
    EXPECT_EQ(stored.back().response_body, c.body);
    EXPECT_EQ(stored.back().error, std::nullopt);
  }
}

TEST_F(EngineHttpSyntax, InterimAnswersPrecedeABufferedAnswer) {
  // A response rewrite makes the proxy read the final answer whole first.
  add_rule("rewrite", "/b", R"({"responseRemoveHeaders":["X-Drop"]})");
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  Upstream upstream([&](UpstreamConnection& connection) {
    if (connection.read_request().empty()) return;
    connection.write(interim + "HTTP/1.1 200 OK\r\nX-Drop: 1\r\nContent-Length: 2\r\n\r\nok");
  });
  RawClient client(proxy_port());
  client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/b HTTP/1.1\r\n\r\n");
  const std::string got = client.read_until_close();
  EXPECT_TRUE(got.starts_with(interim + "HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_EQ(got.find("X-Drop"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\nConnection: close\r\n\r\nok")) << got;
  wait_connections(1);
  EXPECT_EQ(flows().back().status, 200);
  EXPECT_EQ(flows().back().response_body, "ok");
}

TEST_F(EngineHttpSyntax, FoldedAnswerFieldsGoOnAsTheFlowRecordsThem) {
  // Relayed as it comes, and read whole first (a response rewrite); an
  // interim head is relayed likewise.
  add_rule("rewrite", "/whole", R"({"responseRemoveHeaders":["X-Drop"]})");
  const std::string answer =
      "HTTP/1.1 103 Early Hints\r\nLink: </a.css>,\r\n\t</b.css>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Folded:  first\r\n  second \r\n\tthird\r\n"
      "Content-Length: 2\r\n\r\nok";
  const std::string relayed = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>, </b.css>\r\n\r\n" +
                              closing(
                                  "HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Folded: first second third\r\n"
                                  "Content-Length: 2\r\n\r\nok");
  std::size_t index = 0;
  for (const std::string path : {"/streamed", "/whole"}) {
    SCOPED_TRACE(path);
    Upstream upstream(Upstream::answer(answer));
    RawClient client(proxy_port());
    client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + path +
                " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), relayed);
    wait_connections(++index);
    const model::Flow flow = flows().back();
    EXPECT_EQ(flow.status, 200);
    EXPECT_EQ(header(flow.response_headers, "x-folded"), "first second third");
    EXPECT_EQ(flow.response_body, "ok");
    EXPECT_EQ(flow.error, std::nullopt);
  }
}

TEST_F(EngineHttpSyntax, AnAnswerEndedByTheServersCloseIsRecordedAsFramed) {
  struct Case {
    const char* name;
    std::string answer;  // the server then closes
    std::string body;    // the stored response body
    bool cut;            // the flow records a cut-off body and fails
    // What the client gets when the answer is read whole: its data as one
    // chunk, still cut short (empty: as it came).
    std::string whole_gets = "";
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"cut inside a chunk's data", chunked + "5\r\nhello\r\n6\r\n wor", "hello wor", true,
       chunked + "9\r\nhello wor\r\n"},
      {"cut after a whole chunk", chunked + "5\r\nhello\r\n", "hello", true},
      {"cut inside the last chunk's line", chunked + "5\r\nhello\r\n0", "hello", true,
       chunked + "5\r\nhello\r\n"},
      // Once the last chunk has come the body is whole: the close may cut
      // the trailer section short, or come before it.
      {"ended before the trailer section", chunked + "5\r\nhello\r\n0\r\n", "hello", false,
       chunked + "5\r\nhello\r\n0\r\n\r\n"},
      {"ended inside the trailer section", chunked + "5\r\nhello\r\n0;e=1\r\nT: 1\r\n", "hello",
       false, chunked + "5\r\nhello\r\n0\r\n\r\n"},
      {"only the last chunk's line", chunked + "0\r\n", "", false, chunked + "0\r\n\r\n"},
      // No coding list ends in chunked: the body runs until the close.
      {"a coding that is not chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "5\r\nhello\r\n0\r\n\r\n", false},
  };
  // Relayed as it comes, and read whole first (a response rewrite).
  add_rule("rewrite", "/whole", R"({"responseRemoveHeaders":["X-Drop"]})");
  std::size_t index = 0;
  for (const bool whole : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", read whole" : ""));
      Upstream upstream([&](UpstreamConnection& connection) {
        if (connection.read_request().empty()) return;
        connection.write(c.answer);
      });
      RawClient client(proxy_port());
      client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                  (whole ? "/whole" : "/") + " HTTP/1.1\r\n\r\n");
      // The client gets what came, and the close.
      const std::string& gets = whole && !c.whole_gets.empty() ? c.whole_gets : c.answer;
      EXPECT_EQ(client.read_until_close(), closing(gets));
      const auto ended = wait_connections(++index);
      const model::Flow flow = flows().back();
      EXPECT_EQ(flow.status, 200);
      EXPECT_EQ(flow.response_body, c.body);
      EXPECT_EQ(flow.response_body_truncated, c.cut);
      if (c.cut) {
        EXPECT_EQ(flow.error, "upstream-read-eof: HTTP response ended inside its chunked body");
        EXPECT_EQ(ended.back(), flow.error);
      } else {
        EXPECT_EQ(flow.error, std::nullopt);
        EXPECT_EQ(ended.back(), "");
      }
    }
}

TEST_F(EngineHttpSyntax, InvalidAnswersAreRefused) {
  struct Case {
    const char* name;
    std::string answer;
    std::string client_gets;  // "502" for a refusal; else the exact bytes, then the close
  };
  const Case cases[] = {
      {"length beside chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "502"},
      // Only a WebSocket upgrade asks for a switch, and it goes another way.
      {"a switch nobody asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\nDATA",
       "502"},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", "502"},
      // Codings are a list ending in chunked, or not ending in it.
      {"chunked then a word",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked abc\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "502"},
      {"chunked with a parameter",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;q=1\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "502"},
      {"chunked twice",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "502"},
      {"a status that is no number", "HTTP/1.1 2OO OK\r\n\r\n", "502"},
      {"a field without a name", "HTTP/1.1 200 OK\r\n: x\r\nContent-Length: 0\r\n\r\n", "502"},
      {"more fields than a head may have",
       "HTTP/1.1 200 OK\r\n" + many_fields(1001) + "Content-Length: 0\r\n\r\n", "502"},
      {"a head past its size limit",
       "HTTP/1.1 200 OK\r\nX: " + std::string(http::kMaxHeadBytes, 'x') + "\r\n\r\n", "502"},
      // Refused at once, not after the read time limit.
      {"a chunk size of 2^63 after the head went out",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n",
       closing("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")},
      {"a quoted chunk extension left open after the head went out",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=\"ok\r\nok\r\n0\r\n\r\n",
       closing("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")},
      {"chunk data not followed by its line end after the head went out",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello0\r\n",
       closing("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + "5\r\nhello"},
      {"broken chunks after the head went out",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXXXX\r\n",
       closing("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + "2\r\nok"},
  };
  // A response rewrite makes the proxy read the answer whole first: then
  // nothing has gone out, and every refusal is a 502.
  add_rule("rewrite", "/whole", R"({"responseRemoveHeaders":["X-Drop"]})");
  std::size_t index = 0;
  for (const bool whole : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (whole ? ", read whole" : ""));
      Upstream upstream([&](UpstreamConnection& connection) {
        if (connection.read_request().empty()) return;
        connection.write(c.answer);
        connection.read_until_close();
      });
      RawClient client(proxy_port());
      client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                  (whole ? "/whole" : "/") + " HTTP/1.1\r\n\r\n");
      const std::string got = client.read_until_close();
      if (whole || c.client_gets == "502") {
        EXPECT_TRUE(got.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << got;
      } else {
        EXPECT_EQ(got, c.client_gets);
      }
      wait_connections(++index);
      const auto stored = flows();
      ASSERT_EQ(stored.size(), index);
      ASSERT_TRUE(stored.back().error.has_value());
      EXPECT_TRUE(stored.back().error->starts_with("upstream-response-invalid: invalid response: "))
          << *stored.back().error;
    }
}

TEST_F(EngineHttpSyntax, AnAnswerReadWholeRefusesAChunkItCannotHold) {
  // A response rewrite makes the proxy read the answer whole first: a chunk
  // past what it may hold is refused when its size line comes.
  add_rule("rewrite", "/whole", R"({"responseRemoveHeaders":["X-Drop"]})");
  std::size_t index = 0;
  for (const char* size : {"7fffffffffffffff", "1000000"}) {
    SCOPED_TRACE(size);
    Upstream upstream([&](UpstreamConnection& connection) {
      if (connection.read_request().empty()) return;
      connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                       "\r\nabc");
      connection.read_until_close();
    });
    RawClient client(proxy_port());
    client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                "/whole HTTP/1.1\r\n\r\n");
    const std::string got = client.read_until_close();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << got;
    wait_connections(++index);
    EXPECT_EQ(flows().back().error,
              "upstream-response-invalid: invalid response: chunk size too large");
  }
}

}  // namespace
}  // namespace brelvo::engine_test
