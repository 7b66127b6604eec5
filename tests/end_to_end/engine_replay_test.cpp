// Replaying a recorded flow and answering from one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "end_to_end/engine_support.h"
#include "http/date.h"
#include "http/messages.h"
#include "platform/clock.h"
#include "proxy/exchange/rule_answer.h"
#include "proxy/forward/replay.h"
#include "rules/decision.h"
#include "support/coroutine.h"
#include "support/temp_dir.h"

namespace brelvo::engine_test {
namespace {

namespace net = boost::asio;

// Runs the task on an io_context of its own, kept alive until the store's
// writer has let go of it (it completes stored flows from its thread).
template <class T>
T run_task(net::awaitable<T> task, store::Store& store) {
  net::io_context io;
  T result = brelvo::testing::run_await(io, std::move(task));
  store.wait_for_flow_writes();
  return result;
}

model::Flow recorded(std::uint16_t port) {
  model::Flow flow;
  flow.id = "recorded-1";
  flow.method = "POST";
  flow.scheme = "http";
  flow.host = "127.0.0.1";
  flow.port = port;
  flow.path = "/p?q=1";
  flow.request_headers = {{"Host", "old.test"},     {"Connection", "keep-alive"},
                          {"Keep-Alive", "5"},      {"Proxy-Connection", "keep-alive"},
                          {"Content-Length", "99"}, {"X-Keep", "1"}};
  flow.request_body = "hello";
  flow.connection_id = "connection-1";
  flow.origin = "live";
  return flow;
}

class EngineReplay : public EngineFixture {};

TEST_F(EngineReplay, ATargetWithCharactersAURIMayNotHoldIsSentRecordedAndReplayedAlike) {
  // Sent as clients send them, they go on (and are recorded) percent-encoded:
  // a URL reader would take a "\\" for a "/", and a replay sends what the
  // flow recorded.
  const std::string sent = R"(/a\b/{c}|d^e`f"g<h>?i="{|}^`\)";
  const std::string encoded = "/a%5Cb/%7Bc%7D%7Cd%5Ee%60f%22g%3Ch%3E?i=%22%7B%7C%7D%5E%60%5C";
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
  std::size_t requests = 0;  // read by the upstream server
  std::size_t connections = 0;
  for (const std::string& request :
       {"GET http://" + authority + sent + " HTTP/1.1\r\n\r\n",
        "GET " + sent + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"}) {
    SCOPED_TRACE(request);
    RawClient client(proxy_port());
    client.send(request);
    EXPECT_TRUE(client.read_until_close().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(upstream.request(requests++).starts_with("GET " + encoded + " HTTP/1.1\r\n"));
    wait_connections(++connections);
    const model::Flow flow = flows().back();
    EXPECT_EQ(flow.path, encoded);

    auto replayed = run_task(
        proxy::replay(std::shared_ptr<store::Store>(&store(), [](auto*) {}), flow), store());
    ASSERT_TRUE(replayed.ok()) << replayed.error();
    EXPECT_EQ(replayed->path, encoded);
    EXPECT_TRUE(upstream.request(requests++).starts_with("GET " + encoded + " HTTP/1.1\r\n"));
  }
}

TEST_F(EngineReplay, ReplaySendsTheStoredRequestAndRecordsANewFlow) {
  Upstream upstream(Upstream::answer("HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone"));
  const model::Flow stored = recorded(upstream.port());
  const model::Rule rewrite =
      add_rule("rewrite", "/p", R"({"setHeaders":[["X-Rewritten","yes"]]})");
  auto rules = store().cached_rules();
  ASSERT_TRUE(rules.ok());
  const model::RuleHit allowed{"allow-1", "allow", "allow", "allowed"};

  rules::Evaluation evaluation =
      rules::evaluate(*rules.value(), stored.host, stored.port, stored.path, stored.method);
  proxy::Exchange exchange = proxy::replay_exchange(stored, std::move(evaluation), 1234);
  exchange.flow.rule_hits.push_back(allowed);
  exchange.context.store = std::shared_ptr<store::Store>(&store(), [](auto*) {});
  exchange.start = base::MonoClock::now();
  auto replayed = run_task(
      proxy::replay_forward(std::move(exchange),
                            proxy::ForwardTarget{stored.host, stored.path, stored.port, false}),
      store());
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  EXPECT_EQ(upstream.request(),
            "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                "\r\nX-Keep: 1\r\ncontent-length: 5\r\nConnection: close\r\nX-Rewritten: "
                "yes\r\n\r\nhello");
  const model::Flow& flow = replayed.value();
  EXPECT_NE(flow.id, stored.id);
  EXPECT_EQ(flow.origin, "replay");
  EXPECT_EQ(flow.started_at, 1234);
  EXPECT_EQ(flow.connection_id, std::nullopt);
  EXPECT_EQ(flow.status, 201);
  EXPECT_EQ(flow.response_body, "done");
  EXPECT_EQ(flow.request_headers, (model::HeaderList{{"X-Keep", "1"}}));
  ASSERT_EQ(flow.rule_hits.size(), 2u);
  EXPECT_EQ(flow.rule_hits[0], allowed);
  EXPECT_EQ(flow.rule_hits[1].action, "rewrite");
  auto found = store().flow_by_id(flow.id);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->has_value());
}

TEST_F(EngineReplay, AStoredRequestThatWouldSplitIsNotSent) {
  // Flows stored as they are (no import check on the way): a repeat of any
  // of them fails with the writer's text before it connects, records
  // nothing, and the upstream sees no byte; the clean flow after them goes
  // out as exactly one request.
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  const std::string value_error =
      "the stored request cannot be sent: header value of \"X-A\" must not contain CR, LF or NUL";
  struct Case {
    const char* name;
    void (*edit)(model::Flow&);
    std::string error;
  };
  const Case cases[] = {
      {"a second request in a header value",
       [](model::Flow& f) {
         f.request_headers.emplace_back(
             "X-A", "1\r\nContent-Length: 0\r\n\r\nDELETE /admin/everything HTTP/1.1\r\nX-B: 2");
       },
       value_error},
      {"a bare LF in a header value",
       [](model::Flow& f) { f.request_headers.emplace_back("X-A", "1\nX-Injected: 1"); },
       value_error},
      {"NUL in a header value",
       [](model::Flow& f) { f.request_headers.emplace_back("X-A", std::string("a\0b", 3)); },
       value_error},
      {"CR LF in a header name",
       [](model::Flow& f) { f.request_headers.emplace_back("X-A\r\nX-Injected", "1"); },
       "the stored request cannot be sent: header name must not contain CR, LF or NUL"},
      {"a method that replaces the request line",
       [](model::Flow& f) { f.method = "DELETE /admin HTTP/1.1\r\nX-Skip: POST"; },
       "the stored request cannot be sent: HTTP method must not contain CR, LF or NUL"},
      {"CR LF in the path", [](model::Flow& f) { f.path = "/p HTTP/1.1\r\n\r\nGET /admin"; },
       "the stored request cannot be sent: request target must not contain CR, LF or NUL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Flow flow = recorded(upstream.port());
    flow.id = "unsafe-" + std::to_string(++n);
    c.edit(flow);
    ASSERT_TRUE(store().add_flow(flow).ok());
    auto found = store().flow_by_id(flow.id);
    ASSERT_TRUE(found.ok() && found->has_value());
    auto replayed = run_task(
        proxy::replay(std::shared_ptr<store::Store>(&store(), [](auto*) {}), **found), store());
    ASSERT_FALSE(replayed.ok());
    EXPECT_EQ(replayed.error(), c.error);
    EXPECT_EQ(flows().size(), static_cast<std::size_t>(n));  // only the flows put in
  }
  EXPECT_EQ(upstream.connections(), 0u);

  const model::Flow clean = recorded(upstream.port());
  auto replayed = run_task(
      proxy::replay(std::shared_ptr<store::Store>(&store(), [](auto*) {}), clean), store());
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  EXPECT_EQ(upstream.request(0),
            "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                "\r\nX-Keep: 1\r\ncontent-length: 5\r\nConnection: close\r\n\r\nhello");
  EXPECT_EQ(upstream.connections(), 1u);
}

TEST_F(EngineReplay, ReplayToAnUnreachableHostRecordsNothing) {
  const RefusingPort refusing;
  const model::Flow stored = recorded(refusing.port());
  proxy::Exchange exchange = proxy::replay_exchange(stored, rules::Evaluation{}, 1);
  exchange.context.store = std::shared_ptr<store::Store>(&store(), [](auto*) {});
  exchange.start = base::MonoClock::now();
  auto replayed = run_task(
      proxy::replay_forward(std::move(exchange),
                            proxy::ForwardTarget{stored.host, stored.path, stored.port, false}),
      store());
  ASSERT_FALSE(replayed.ok());
  EXPECT_EQ(replayed.error(), "Connection refused (os error 111)");
  EXPECT_TRUE(flows().empty());
}

TEST_F(EngineReplay, ReplayOfAHugeMapLocalFileKeepsWhatAFlowKeeps) {
  // A replay answered by Map Local has no client to send the file to: it
  // reads only what the flow keeps, and records the file's whole size.
  brelvo::testing::TempDir files;
  const std::filesystem::path path = files.path() / "huge.bin";
  const std::uint64_t size = std::uint64_t{1} << 30;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  // Letters where the flow keeps them: a NUL costs six bytes stored.
  const std::string kept = "start" + std::string(16 * 1024 * 1024, 'r');
  ASSERT_EQ(::pwrite(fd, kept.data(), kept.size(), 0), static_cast<ssize_t>(kept.size()));
  ::close(fd);
  add_rule("map_local", "/huge.bin", path.string());
  model::Flow stored = recorded(9);
  stored.method = "GET";
  stored.path = "/huge.bin";

  auto replayed = run_task(
      proxy::replay(std::shared_ptr<store::Store>(&store(), [](auto*) {}), stored), store());
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
      std::to_string(size) + "\r\nConnection: close\r\n\r\n";
  for (const model::Flow& flow : {replayed.value(), flows().at(0)}) {
    EXPECT_EQ(flow.status, 200);
    EXPECT_EQ(flow.error, std::nullopt);
    EXPECT_EQ(flow.response_size, head.size() + size);
    EXPECT_TRUE(flow.response_body_truncated);
    EXPECT_EQ(flow.response_body.size(), 16 * 1024 * 1024 - head.size());
    EXPECT_TRUE(flow.response_body.starts_with("start"));
  }
}

TEST_F(EngineReplay, RequestForReplayWritesTheAuthority) {
  model::Flow flow;
  flow.method = "GET";
  flow.path = "/";
  flow.host = "example.test";
  flow.request_headers = {{"Accept", "*/*"}};
  struct Case {
    const char* scheme;
    std::uint16_t port;
    const char* host_line;
  };
  for (const Case& c : {Case{"https", 443, "example.test"}, Case{"http", 443, "example.test:443"},
                        Case{"http", 80, "example.test"}}) {
    SCOPED_TRACE(std::string(c.scheme) + " " + std::to_string(c.port));
    flow.scheme = c.scheme;
    flow.port = c.port;
    EXPECT_EQ(http::to_bytes(proxy::request_for_replay(flow)).value(),
              std::string("GET / HTTP/1.1\r\nHost: ") + c.host_line +
                  "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  }
}

TEST_F(EngineReplay, ReplyFromFlowRebuildsTheStoredAnswer) {
  model::Flow flow = recorded(80);
  flow.status = 200;
  flow.started_at = 1000;
  const std::int64_t an_hour_ago = platform::now_ms() / 1000 - 3600;
  flow.response_headers = {{"Date", http::format_http_date(an_hour_ago)},
                           {"Content-Length", "2"},
                           {"Transfer-Encoding", "chunked"},
                           {"X-Kept", "1"}};
  flow.response_body_base64 = "AAEC";  // three bytes 00 01 02
  ASSERT_TRUE(store().add_flow(flow).ok());
  model::Flow unanswered = recorded(80);
  unanswered.id = "failed-1";
  ASSERT_TRUE(store().add_flow(unanswered).ok());

  const std::string tail = "X-Kept: 1\r\nContent-Length: 3\r\nConnection: close\r\n\r\n" +
                           std::string("\x00\x01\x02", 3);
  auto kept = proxy::reply_from_flow_response(store(), {" recorded-1 ", false});
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(http::to_bytes(kept.value()).value(),
            "HTTP/1.1 200 OK\r\nDate: " + http::format_http_date(an_hour_ago) + "\r\n" + tail);

  const std::int64_t before = platform::now_ms() / 1000;
  auto refreshed = proxy::reply_from_flow_response(store(), {"recorded-1", true});
  const std::int64_t after = platform::now_ms() / 1000;
  ASSERT_TRUE(refreshed.ok());
  const std::string date = http::to_bytes(refreshed.value()).value().substr(23, 29);
  EXPECT_TRUE(date == http::format_http_date(before) || date == http::format_http_date(after))
      << date;

  struct Case {
    const char* id;
    const char* error;
  };
  for (const Case& c : {Case{"   ", "flowId is required"}, Case{"nope", "flow \"nope\" not found"},
                        Case{"failed-1", "flow \"failed-1\" has no response"}}) {
    SCOPED_TRACE(c.id);
    auto failed = proxy::reply_from_flow_response(store(), {c.id, true});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
  }
}

}  // namespace
}  // namespace brelvo::engine_test
