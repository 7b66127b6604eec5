// Repeating a recorded flow through the rule decision, and sending a request
// written by hand.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "end_to_end/engine_support.h"
#include "platform/clock.h"
#include "proxy/forward/compose_send.h"
#include "proxy/forward/replay.h"
#include "support/coroutine.h"
#include "support/files.h"

namespace brelvo::engine_test {
namespace {

namespace net = boost::asio;

// Reads the request, answers `response` and keeps the connection open until
// the client closes it, so only the response's own framing can end the read.
Upstream::Script answer_and_hold(std::string response) {
  return [response = std::move(response)](UpstreamConnection& connection) {
    connection.read_request();
    connection.write(response);
    connection.read_until_close();
  };
}

model::Flow recorded(std::string scheme, std::uint16_t port, std::string path) {
  model::Flow flow;
  flow.id = "recorded-" + path;
  flow.method = "GET";
  flow.scheme = std::move(scheme);
  flow.host = "127.0.0.1";
  flow.port = port;
  flow.path = std::move(path);
  flow.request_headers = {{"Host", "old.test"}, {"Accept", "*/*"}};
  flow.origin = "live";
  return flow;
}

class EngineReplayCompose : public EngineFixture {
 protected:
  // Runs the task on an io_context of its own. The store's writer completes
  // a stored flow from its thread; the io_context stays alive until the
  // writer has let go of it.
  template <class T>
  T run_task(net::awaitable<T> task) {
    net::io_context io;
    T result = brelvo::testing::run_await(io, std::move(task));
    store().wait_for_flow_writes();
    return result;
  }
  std::shared_ptr<store::Store> shared_store() {
    return std::shared_ptr<store::Store>(&store(), [](store::Store*) {});
  }
  std::optional<model::Flow> stored_flow(const std::string& id) {
    auto found = store().flow_by_id(id);
    EXPECT_TRUE(found.ok());
    if (!found.ok() || !found->has_value()) return std::nullopt;
    model::Flow flow = std::move(**found);
    flow.seq = 0;
    return flow;
  }
};

TEST_F(EngineReplayCompose, ReplayAnswersLocallyAsTheDecisionSays) {
  const RefusingPort refusing;
  const std::uint16_t nowhere = refusing.port();
  const std::filesystem::path file = data_dir() / "mapped.json";
  brelvo::testing::write_bytes(file, R"({"mapped":true})");
  const std::filesystem::path site = data_dir() / "site";
  std::filesystem::create_directory(site);
  model::Flow source = recorded("http", 80, "/source");
  source.id = "source-1";
  source.status = 200;
  source.response_headers = {{"X-From", "history"}};
  source.response_body = "from history";
  ASSERT_TRUE(store().add_flow(source).ok());

  struct Case {
    const char* path;
    const char* kind;
    std::string target;
    std::optional<std::uint16_t> status;
    std::string body;
    std::optional<std::string> error;
    std::uint64_t min_duration_ms = 0;
  };
  const Case cases[] = {
      {"/block", "block", "", 403, "Blocked by Brelvo", std::nullopt},
      {"/delayed", "mock", R"({"status":201,"body":"mocked","delayMs":300})", 201, "mocked",
       std::nullopt, 300},
      {"/cut", "mock", R"({"disconnect":true})", std::nullopt, "",
       "Disconnected by Brelvo mock rule"},
      {"/file", "map_local", file.string(), 200, R"({"mapped":true})", std::nullopt},
      {"/missing", "map_local", site.string(), 404,
       "Brelvo Map Local error: Map Local found no file for /missing under " + site.string(),
       "Map Local found no file for /missing under " + site.string()},
      {"/relative", "map_local", "relative.json", 500,
       "Brelvo Map Local error: Map Local target must be an absolute path",
       "Map Local target must be an absolute path"},
      {"/reply", "reply_from_flow", R"({"flowId":" source-1 ","refreshTimes":false})", 200,
       "from history", "Answered from historical flow source-1"},
      {"/unknown-reply", "reply_from_flow", R"({"flowId":"gone"})", 500,
       "Brelvo Reply from flow error: flow \"gone\" not found", "flow \"gone\" not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const model::Rule rule = add_rule(c.kind, std::string("127.0.0.1") + c.path, c.target);
    const model::Flow stored = recorded("http", nowhere, c.path);
    const auto before = std::chrono::steady_clock::now();
    auto replayed = run_task(proxy::replay(shared_store(), stored));
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(replayed.ok()) << replayed.error();
    const model::Flow& flow = replayed.value();
    EXPECT_NE(flow.id, stored.id);
    EXPECT_EQ(flow.origin, "replay");
    EXPECT_EQ(flow.path, c.path);
    EXPECT_EQ(flow.request_headers, (model::HeaderList{{"Accept", "*/*"}}));
    EXPECT_EQ(flow.status, c.status);
    EXPECT_EQ(flow.response_body, c.body);
    EXPECT_EQ(flow.error, c.error);
    ASSERT_TRUE(flow.duration_ms.has_value());
    EXPECT_GE(*flow.duration_ms, c.min_duration_ms);
    EXPECT_GE(took, std::chrono::milliseconds(c.min_duration_ms));
    if (!c.status) {
      EXPECT_EQ(flow.response_size, 0u);
      EXPECT_TRUE(flow.response_headers.empty());
    }
    ASSERT_EQ(flow.rule_hits.size(), 1u);
    EXPECT_EQ(flow.rule_hits[0].id, rule.id);
    EXPECT_EQ(stored_flow(flow.id), flow);
  }
}

TEST_F(EngineReplayCompose, ReplayPassesWithoutPausingAtABreakpoint) {
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npass"));
  add_rule("breakpoint", "*", R"({"stage":"both"})");
  const model::Flow stored = recorded("http", upstream.port(), "/pass");

  auto replayed = run_task(proxy::replay(shared_store(), stored));
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  EXPECT_EQ(upstream.request(),
            "GET /pass HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  const model::Flow& flow = replayed.value();
  EXPECT_EQ(flow.status, 200);
  EXPECT_EQ(flow.response_body, "pass");
  EXPECT_TRUE(flow.rule_hits.empty());
  auto found = stored_flow(flow.id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->origin, "replay");
  EXPECT_EQ(found->status, 200);
}

TEST_F(EngineReplayCompose, ReplayMappedToAnHttpUrlKeepsTheStoredTls) {
  // The upstream speaks only TLS: a plain request to it would get no answer.
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                    Upstream::Tls::Trusted);
  const model::Rule rule =
      add_rule("map_remote", "127.0.0.1/secure",
               "http://127.0.0.1:" + std::to_string(upstream.port()) + "/base");
  const RefusingPort refusing;
  const model::Flow stored = recorded("https", refusing.port(), "/secure");

  auto replayed = run_task(proxy::replay(shared_store(), stored));
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  EXPECT_EQ(upstream.request().substr(0, 30), "GET /base/secure HTTP/1.1\r\nHos");
  EXPECT_EQ(replayed->status, 200);
  EXPECT_EQ(replayed->response_body, "ok");
  ASSERT_EQ(replayed->rule_hits.size(), 1u);
  EXPECT_EQ(replayed->rule_hits[0].id, rule.id);
  EXPECT_TRUE(stored_flow(replayed->id).has_value());
}

TEST_F(EngineReplayCompose, ReplayToAnUnreachableUpstreamAnswersTheFailure) {
  const RefusingPort refusing;
  const model::Flow stored = recorded("http", refusing.port(), "/gone");
  auto replayed = run_task(proxy::replay(shared_store(), stored));
  ASSERT_FALSE(replayed.ok());
  EXPECT_EQ(replayed.error(), "Connection refused (os error 111)");
  EXPECT_TRUE(flows().empty());
}

TEST_F(EngineReplayCompose, ComposeSendsTheRequestAsWrittenAndRecordsIt) {
  Upstream upstream(answer_and_hold(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
  model::ComposeRequest request;
  request.method = " post ";
  request.url = "http://" + authority + "/items?page=2#top";
  request.headers = {{"host", "typed.test"}, {"X-Note", "1"}, {"Connection", "keep-alive"}};
  request.body = "hi";

  const std::int64_t before = platform::now_ms();
  auto sent = run_task(proxy::compose_send(shared_store(), request));
  ASSERT_TRUE(sent.ok()) << sent.error();
  const std::string wire = "POST /items?page=2 HTTP/1.1\r\nHost: " + authority +
                           "\r\nX-Note: 1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi";
  EXPECT_EQ(upstream.request(), wire);

  const model::Flow& flow = sent.value();
  EXPECT_EQ(flow.id.size(), 36u);
  EXPECT_EQ(flow.method, "POST");
  EXPECT_EQ(flow.scheme, "http");
  EXPECT_EQ(flow.host, "127.0.0.1");
  EXPECT_EQ(flow.port, upstream.port());
  EXPECT_EQ(flow.path, "/items?page=2");
  EXPECT_GE(flow.started_at, before);
  EXPECT_EQ(flow.request_size, wire.size());
  EXPECT_EQ(flow.request_headers, request.headers);
  EXPECT_EQ(flow.request_body, "hi");
  EXPECT_EQ(flow.origin, "compose");
  EXPECT_EQ(flow.error, std::nullopt);
  EXPECT_EQ(flow.status, 200);
  EXPECT_TRUE(flow.duration_ms.has_value());
  ASSERT_TRUE(flow.timing.has_value());
  EXPECT_EQ(flow.timing->dns_ms, std::nullopt);  // an IP literal is not looked up
  EXPECT_TRUE(flow.timing->connect_ms.has_value());
  EXPECT_EQ(flow.timing->tls_ms, std::nullopt);
  EXPECT_TRUE(flow.timing->ttfb_ms.has_value());
  EXPECT_TRUE(flow.timing->download_ms.has_value());
  EXPECT_EQ(flow.response_headers, (model::HeaderList{{"Transfer-Encoding", "chunked"}}));
  EXPECT_EQ(flow.response_body, "hello");
  EXPECT_TRUE(flow.rule_hits.empty());
  EXPECT_EQ(stored_flow(flow.id), flow);
}

TEST_F(EngineReplayCompose, ComposeKeepsResponseBodiesAsTheirFramingSays) {
  struct Case {
    const char* name;
    const char* method;
    std::string response;
    std::uint16_t status;
    std::string body;
    std::string body_base64;
  };
  const Case cases[] = {
      {"head", "head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, "", ""},
      {"not modified", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 304, "",
       ""},
      {"binary", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + std::string("\x00\xff\x01", 3), 200, "",
       "AP8B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upstream upstream(answer_and_hold(c.response));
    model::ComposeRequest request;
    request.method = c.method;
    request.url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/";
    auto sent = run_task(proxy::compose_send(shared_store(), request));
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(sent->error, std::nullopt);
    EXPECT_EQ(sent->status, c.status);
    EXPECT_EQ(sent->response_size, c.response.size());
    EXPECT_EQ(sent->response_body, c.body);
    EXPECT_EQ(sent->response_body_base64, c.body_base64);
    EXPECT_EQ(stored_flow(sent->id), sent.value());
  }
}

TEST_F(EngineReplayCompose, ComposeRecordsAnUpstreamFailureInTheFlow) {
  model::ComposeRequest request;
  request.method = "GET";
  const RefusingPort refusing;
  request.url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  auto sent = run_task(proxy::compose_send(shared_store(), request));
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent->error, "Connection refused (os error 111)");
  EXPECT_TRUE(sent->duration_ms.has_value());
  EXPECT_EQ(sent->status, std::nullopt);
  EXPECT_EQ(sent->timing, std::nullopt);
  EXPECT_EQ(sent->response_size, 0u);
  EXPECT_EQ(stored_flow(sent->id), sent.value());
}

TEST_F(EngineReplayCompose, ComposeWithAnInvalidUrlStoresNothing) {
  model::ComposeRequest request;
  request.method = "GET";
  request.url = "not a url";
  auto sent = run_task(proxy::compose_send(shared_store(), request));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().rfind("invalid URL: ", 0), 0u) << sent.error();
  EXPECT_TRUE(flows().empty());
}

}  // namespace
}  // namespace brelvo::engine_test
