// Plain (non-CONNECT) requests through the engine: the upstream form of the
// request, one request per connection, how answers are relayed and recorded,
// and the failures on the way.
#include <sys/socket.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "end_to_end/engine_support.h"
#include "proxy/connection/connection.h"
#include "support/held_store.h"

namespace brelvo::engine_test {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class EnginePlain : public EngineFixture {};

TEST_F(EnginePlain, RequestsGoUpstreamInOriginForm) {
  struct Case {
    const char* name;
    std::string sent;      // {P} stands for the upstream port
    std::string expected;  // what the upstream server reads
  };
  const Case cases[] = {
      {"absolute form, HTTP/1.0, hop-by-hop headers and a stale Host dropped",
       "GET http://127.0.0.1:{P}/a?b=1#frag HTTP/1.0\r\nHost: stale.test\r\n"
       "Proxy-Connection: keep-alive\r\nKeep-Alive: 5\r\nAccept: */*\r\nTE: trailers\r\n\r\n",
       "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
      {"origin form keeps the header order and case",
       "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nX-One: 1\r\nx-two: 2\r\nConnection: "
       "keep-alive\r\n\r\n",
       "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nX-One: 1\r\nx-two: 2\r\nConnection: "
       "close\r\n\r\n"},
      {"a body framed by Content-Length goes as it came",
       "POST http://127.0.0.1:{P}/p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
       "POST /p HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 5\r\nConnection: "
       "close\r\n\r\nhello"},
      {"a chunked body goes de-chunked with a Content-Length",
       "POST http://127.0.0.1:{P}/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nwiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n",
       "POST /c HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 9\r\nConnection: "
       "close\r\n\r\nwikipedia"},
      {"bytes after the body are not part of the request",
       "POST http://127.0.0.1:{P}/e HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /next "
       "HTTP/1.1\r\n\r\n",
       "POST /e HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 2\r\nConnection: "
       "close\r\n\r\nhi"},
  };
  std::size_t index = 0;
  Upstream upstream(Upstream::answer(kOk));
  const std::string port = std::to_string(upstream.port());
  auto fill = [&](std::string text) {
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
      text.replace(at, 3, port);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(proxy_port());
    client.send(fill(c.sent));
    EXPECT_EQ(client.read_until_close(), closing(kOk));
    EXPECT_EQ(upstream.request(index++), fill(c.expected));
  }
  wait_connections(std::size(cases));
  const auto stored = flows();
  ASSERT_EQ(stored.size(), std::size(cases));
  EXPECT_EQ(stored[3].request_body, "wikipedia");
  EXPECT_EQ(stored[4].request_body, "hi");
  EXPECT_EQ(stored[2].request_body, "hello");
  EXPECT_EQ(stored[0].path, "/a?b=1");
  EXPECT_EQ(stored[0].status, 200);
  EXPECT_EQ(stored[0].origin, "live");
  EXPECT_TRUE(stored[0].connection_id.has_value());
  EXPECT_NE(stored[0].connection_id, stored[1].connection_id);
}

TEST_F(EnginePlain, TargetsInOtherForms) {
  {
    SCOPED_TRACE("an absolute https:// target goes upstream over TLS");
    Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
    const std::string port = std::to_string(upstream.port());
    RawClient client(proxy_port());
    client.send("GET https://localhost:" + port + "/s HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), closing(kOk));
    EXPECT_EQ(upstream.request(),
              "GET /s HTTP/1.1\r\nHost: localhost:" + port + "\r\nConnection: close\r\n\r\n");
    wait_connections(1);
    const model::Flow flow = flows().back();
    EXPECT_EQ(flow.scheme, "https");
    ASSERT_TRUE(flow.timing.has_value());
    EXPECT_TRUE(flow.timing->tls_ms.has_value());
  }
  {
    SCOPED_TRACE("a bracketed IPv6 literal");
    Upstream upstream(Upstream::answer(kOk), Upstream::Tls::None, Upstream::Family::V6);
    const std::string port = std::to_string(upstream.port());
    RawClient client(proxy_port());
    client.send("GET http://[::1]:" + port + "/v6 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), closing(kOk));
    EXPECT_EQ(upstream.request(),
              "GET /v6 HTTP/1.1\r\nHost: [::1]:" + port + "\r\nConnection: close\r\n\r\n");
    wait_connections(2);
    EXPECT_EQ(flows().back().host, "[::1]");
  }
}

TEST_F(EnginePlain, OneRequestPerConnection) {
  Upstream upstream(Upstream::answer(kOk));
  const std::string request =
      "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/one HTTP/1.1\r\n\r\n";
  RawClient client(proxy_port());
  client.send(request + request);  // the second one is never read
  EXPECT_EQ(client.read_until_close(), closing(kOk));
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  EXPECT_EQ(upstream.connections(), 1u);
  EXPECT_EQ(flows().size(), 1u);
}

TEST_F(EnginePlain, ClientThatSendsNothingLeavesNoFlow) {
  { RawClient client(proxy_port()); }
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  EXPECT_TRUE(flows().empty());
}

TEST_F(EnginePlain, StreamedAnswersEndByTheirFraming) {
  struct Case {
    const char* name;
    std::string method;
    std::string answer;       // what the server sends
    bool server_keeps_open;   // the server waits for the proxy to close
    std::string client_gets;  // everything the client reads
    std::string flow_body;    // responseBody of the flow
  };
  const std::string head10 = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  const std::string head100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Long bodies take many reads after the head; their bytes vary along
  // them, so that a byte kept twice, lost or out of place shows.
  std::string long_body(300'000, ' ');
  for (std::size_t i = 0; i < long_body.size(); ++i)
    long_body[i] = static_cast<char>('a' + (i / 7 + i / 4099) % 26);
  const std::string head_long = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";
  const std::string head_longer = "HTTP/1.1 200 OK\r\nContent-Length: 400000\r\n\r\n";
  const Case cases[] = {
      {"bytes beyond Content-Length are dropped", "GET", head10 + "0123456789EXTRA", true,
       head10 + "0123456789", "0123456789"},
      {"a server that closes short of Content-Length ends the body", "GET",
       head100 + std::string(40, 'x'), false, head100 + std::string(40, 'x'), std::string(40, 'x')},
      {"bytes beyond a long Content-Length are dropped", "GET", head_long + long_body, true,
       head_long + long_body.substr(0, 200'000), long_body.substr(0, 200'000)},
      {"a server that closes short of a long Content-Length", "GET", head_longer + long_body, false,
       head_longer + long_body, long_body},
      {"a chunked body that came with the head ends at once", "GET",
       chunked + "3\r\nabc\r\n0\r\n\r\n", true, chunked + "3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"the last chunk alone", "GET", chunked + "0\r\n\r\n", true, chunked + "0\r\n\r\n", ""},
      {"no framing: the body ends with the server's close", "GET",
       "HTTP/1.1 200 OK\r\n\r\nuntil close", false, "HTTP/1.1 200 OK\r\n\r\nuntil close",
       "until close"},
      {"HEAD reads nothing after the head", "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", ""},
      {"204 has no body", "GET", "HTTP/1.1 204 No Content\r\n\r\n", true,
       "HTTP/1.1 204 No Content\r\n\r\n", ""},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream upstream([&c](UpstreamConnection& connection) {
      connection.read_request();
      connection.write(c.answer);
      if (c.server_keeps_open) connection.read_until_close();
    });
    RawClient client(proxy_port());
    client.send(c.method + " http://127.0.0.1:" + std::to_string(upstream.port()) +
                "/f HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), closing(c.client_gets));
    EXPECT_EQ(wait_connections(++n).back(), "");
    const model::Flow flow = flows().back();
    EXPECT_EQ(flow.error, std::nullopt);
    EXPECT_EQ(flow.response_body, c.flow_body);
    EXPECT_EQ(flow.response_size, c.client_gets.size());
    EXPECT_FALSE(flow.response_body_truncated);
    ASSERT_TRUE(flow.timing.has_value());
    EXPECT_TRUE(flow.timing->connect_ms.has_value());
    EXPECT_TRUE(flow.timing->ttfb_ms.has_value());
    EXPECT_FALSE(flow.timing->dns_ms.has_value());
    EXPECT_FALSE(flow.timing->tls_ms.has_value());
  }
}

// A plain connection carries one exchange: the client sees its end as soon
// as the answer is written, not once the flow is committed, and the flow
// still reaches the store.
TEST_F(EnginePlain, ConnectionEndsWithoutWaitingForItsFlowsCommit) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  Upstream upstream(Upstream::answer(answer));
  const std::string request =
      "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/p HTTP/1.1\r\n\r\n";
  {
    RawClient first(proxy_port());  // a flow for the held walk to stop at
    first.send(request);
    EXPECT_EQ(first.read_until_close(), closing(answer));
    ASSERT_EQ(flows().size(), 1u);
  }
  brelvo::testing::HeldConnection held(store());  // no commit until released
  RawClient client(proxy_port());
  client.send(request);
  EXPECT_EQ(client.read_until_close(), closing(answer));
  EXPECT_EQ(store().flow_backlog_flows(), 1u);  // handed in, not yet committed
  held.release();
  const std::vector<model::Flow> stored = flows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.back().status, 200);
  EXPECT_EQ(stored.back().response_body, "ok");
}

TEST_F(EnginePlain, StreamedAnswerReachesTheClientBeforeItEnds) {
  std::promise<void> client_saw_first_part;
  auto go_on = client_saw_first_part.get_future().share();
  Upstream upstream([go_on](UpstreamConnection& connection) {
    connection.read_request();
    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfirst");
    go_on.wait_for(kDeadline);
    connection.write("-last");
  });
  RawClient client(proxy_port());
  client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/s HTTP/1.1\r\n\r\n");
  const std::string head = closing("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(client.read_exactly(head.size() + 5), head + "first");
  client_saw_first_part.set_value();
  EXPECT_EQ(client.read_until_close(), "-last");
  wait_connections(1);
  EXPECT_EQ(flows().back().response_body, "first-last");
}

TEST_F(EnginePlain, LargeAnswerIsRelayedWholeAndCapturedUpTo16MiB) {
  const std::size_t body = 20u << 20;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
  Upstream upstream([&](UpstreamConnection& connection) {
    connection.read_request();
    connection.write(head);
    const std::string piece(1 << 20, 'z');
    for (std::size_t i = 0; i < body / piece.size(); ++i) connection.write(piece);
  });
  RawClient client(proxy_port());
  client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/big HTTP/1.1\r\n\r\n");
  const std::string got = client.read_until_close();
  EXPECT_EQ(got.size(), closing(head).size() + body);
  EXPECT_EQ(got.find_first_not_of('z', closing(head).size()), std::string::npos);
  wait_connections(1);
  const model::Flow flow = flows().back();
  EXPECT_TRUE(flow.response_body_truncated);
  EXPECT_EQ(flow.response_size, head.size() + body);
  EXPECT_EQ(flow.response_body.size(), 16777216 - head.size());
}

// A chunked answer beyond what the flow keeps: the flow holds the data of
// the chunks captured, never their framing, whether the cut falls inside
// one large chunk or after many small ones.
TEST_F(EnginePlain, LargeChunkedAnswerIsCapturedDeChunked) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;  // data sizes, in order
  };
  const Case cases[] = {
      {"one chunk of about 16 MiB", {0xfffff1, 5}},
      {"many chunks", std::vector<std::size_t>(20, 1 << 20)},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wire;
    for (const std::size_t size : c.chunks) {
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", size);
      wire += line + std::string(size, 'd') + "\r\n";
    }
    wire += "0\r\n\r\n";
    Upstream upstream([&](UpstreamConnection& connection) {
      connection.read_request();
      connection.write(head + wire);
    });
    RawClient client(proxy_port());
    client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                "/chunked HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), closing(head) + wire);
    wait_connections(++n);
    const model::Flow flow = flows().back();
    EXPECT_EQ(flow.error, std::nullopt);
    EXPECT_TRUE(flow.response_body_truncated);
    EXPECT_EQ(flow.response_size, head.size() + wire.size());
    // Only data bytes, and nearly all the kept 16 MiB of them.
    EXPECT_EQ(flow.response_body.find_first_not_of('d'), std::string::npos);
    EXPECT_GT(flow.response_body.size(), 16777216 - head.size() - 20 * 10);
    EXPECT_LE(flow.response_body.size(), 16777216 - head.size());
  }
}

TEST_F(EnginePlain, FailuresAreRecordedWithTheirCategory) {
  const RefusingPort refusing;
  const std::uint16_t closed_port = refusing.port();
  const std::string unreachable =
      "HTTP/1.1 502 Error\r\nContent-Type: text/plain\r\nContent-Length: 28\r\n"
      "Connection: close\r\n\r\nBrelvo: upstream unreachable";

  struct Case {
    const char* name;
    Upstream::Script script;  // none: connect to closed_port
    std::string client_gets;
    std::string error_prefix;  // of the flow's error and the connection's error
  };
  const Case cases[] = {
      {"connection refused", nullptr, unreachable, "upstream-connect-refused: "},
      {"server closes before the head", [](UpstreamConnection& c) { c.read_request(); }, "",
       "upstream-read-failed: HTTP response ended before headers arrived"},
      {"server resets in the middle of the body",
       [](UpstreamConnection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
         c.reset();
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", "upstream-read-reset: "},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Upstream> upstream;
    if (c.script) upstream.emplace(c.script);
    const std::uint16_t port = upstream ? upstream->port() : closed_port;
    RawClient client(proxy_port());
    client.send("GET http://127.0.0.1:" + std::to_string(port) + "/f HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), closing(c.client_gets));
    const std::string result = wait_connections(++n).back();
    EXPECT_EQ(result.rfind(c.error_prefix, 0), 0u) << result;
    const model::Flow flow = flows().back();
    ASSERT_TRUE(flow.error.has_value());
    EXPECT_EQ(*flow.error, result);
    EXPECT_EQ(flow.status, std::nullopt);
    EXPECT_TRUE(flow.duration_ms.has_value());
  }
}

// An answer the client went away from is recorded alike whether it was
// relayed as it came or read whole for a response rewrite, and whether the
// final answer or an interim one found the client gone.
TEST_F(EnginePlain, AnswerTheClientLeftIsRecordedStreamedOrBuffered) {
  add_rule("rewrite", "/buffered", R"({"responseSetHeaders":[["X-Rewritten","1"]]})");
  const std::string large =
      "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(1048576, 'a');
  std::string interims;
  for (int i = 0; i < 100; ++i) interims += "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* path;
    std::string answer;
  };
  const Case cases[] = {
      {"/streamed", large},
      {"/buffered", large},
      {"/streamed", interims + kOk},
      {"/buffered", interims + kOk},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(c.answer.size() > 1000000 ? " large" : " interim"));
    std::promise<void> client_gone;
    auto answer_now = client_gone.get_future().share();
    Upstream upstream([answer_now, &c](UpstreamConnection& connection) {
      connection.read_request();
      if (answer_now.wait_for(kDeadline) == std::future_status::ready) connection.write(c.answer);
    });
    {
      RawClient client(proxy_port());
      client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + c.path +
                  " HTTP/1.1\r\n\r\n");
      upstream.request();
      // Closed with a reset: the first write to it fails.
      linger option{1, 0};
      ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    client_gone.set_value();
    const std::string result = wait_connections(++n).back();
    EXPECT_EQ(result.rfind("client-write-failed: ", 0), 0u) << result;
    const std::vector<model::Flow> stored = flows();
    ASSERT_EQ(stored.size(), n);
    EXPECT_EQ(stored.back().error, result);
    EXPECT_EQ(stored.back().path, c.path);
    EXPECT_EQ(stored.back().status, std::nullopt);
  }
}

TEST_F(EnginePlain, MalformedFirstRequestIsRefusedAndRecorded) {
  RawClient client(proxy_port());
  client.send("GET /no-host HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_until_close(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
            "Connection: close\r\n\r\nmissing host");
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{"client-request-invalid: missing host"});
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].error, "client-request-invalid: missing host");
  EXPECT_EQ(stored[0].status, 400);
  EXPECT_EQ(stored[0].method, "GET");
  EXPECT_EQ(stored[0].path, "/no-host");
}

}  // namespace
}  // namespace brelvo::engine_test
