// Rule effects through the engine: local answers (block, map local, mock,
// reply from a recorded flow), map remote, rewrite, network rules,
// breakpoints driven through the queue, and no-caching.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "end_to_end/engine_support.h"
#include "platform/base64.h"
#include "rules/breakpoint_queue.h"
#include "rules/map_local.h"
#include "support/temp_store.h"

namespace brelvo::engine_test {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

constexpr std::uint64_t kCapture = 16 * 1024 * 1024;  // what a flow keeps, head included

// Makes a sparse file of `size` bytes holding `marks` (offset, bytes) and
// zeros elsewhere.
void write_sparse(const std::filesystem::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::string>>& marks) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [offset, bytes] : marks)
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The head map_local gives a file of `size` bytes with that content type.
std::string file_head(std::string_view type, std::uint64_t size) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
}

// What a client read of a large body, without holding it: its size and the
// bytes at the offsets asked for.
struct BodySeen {
  std::uint64_t size = 0;
  std::vector<std::string> at;  // one per probe, as far as the body reached
};

// Reads the rest of the connection until the proxy closes it, as body bytes.
BodySeen read_body(int fd, const std::vector<std::pair<std::uint64_t, std::size_t>>& probes) {
  BodySeen seen;
  seen.at.resize(probes.size());
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t r = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ADD_FAILURE() << "read timed out";
    if (r <= 0) return seen;
    const std::uint64_t begin = seen.size;
    const std::uint64_t end = begin + static_cast<std::uint64_t>(r);
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const auto [offset, length] = probes[i];
      const std::uint64_t from = std::max(begin, offset);
      const std::uint64_t to = std::min(end, offset + length);
      if (from < to) seen.at[i].append(buffer.data() + (from - begin), to - from);
    }
    seen.size = end;
  }
}

class EngineRules : public EngineFixture {
 protected:
  // Sends `request` (with {P} replaced by `port`) on a new connection and
  // reads until the proxy closes it.
  std::string exchange(std::uint16_t port, std::string request, bool* reset = nullptr) {
    for (auto at = request.find("{P}"); at != std::string::npos; at = request.find("{P}"))
      request.replace(at, 3, std::to_string(port));
    RawClient client(proxy_port());
    client.send(request);
    return client.read_until_close(reset);
  }
  std::string get(std::uint16_t port, std::string path = "/x") {
    return exchange(port, "GET http://127.0.0.1:{P}" + path + " HTTP/1.1\r\n\r\n");
  }
  model::Flow last_flow(std::size_t connections) {
    wait_connections(connections);
    auto stored = flows();
    if (stored.empty()) {
      ADD_FAILURE() << "no flow";
      return {};
    }
    return stored.back();
  }
  static std::vector<std::string> actions(const model::Flow& flow) {
    std::vector<std::string> out;
    for (const auto& hit : flow.rule_hits) out.push_back(hit.action);
    return out;
  }
  // The one waiting breakpoint, once it waits.
  rules::breakpoint::BreakpointHit waiting_breakpoint() {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      auto listed = breakpoints().list();
      if (!listed.empty()) return listed.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no breakpoint waited";
    return {};
  }
};

TEST_F(EngineRules, BlockAnswersLocally) {
  Upstream upstream(Upstream::answer(kOk));
  const model::Rule rule = add_rule("block", "127.0.0.1", "");
  const std::string answer =
      "HTTP/1.1 403 Error\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
      "Connection: close\r\n\r\nBlocked by Brelvo";
  EXPECT_EQ(get(upstream.port()), answer);
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.status, 403);
  EXPECT_EQ(flow.response_size, answer.size());
  EXPECT_EQ(flow.response_body, "Blocked by Brelvo");
  ASSERT_EQ(flow.rule_hits.size(), 1u);
  EXPECT_EQ(flow.rule_hits[0], (model::RuleHit{rule.id, rule.name, "block", "blocked"}));
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineRules, AllowWinsOverBlock) {
  Upstream upstream(Upstream::answer(kOk));
  add_rule("block", "*", "");
  add_rule("allow", "/x", "");
  EXPECT_EQ(get(upstream.port()), closing(kOk));
  EXPECT_EQ(actions(last_flow(1)), std::vector<std::string>{"allowed"});
}

TEST_F(EngineRules, RulesApplyToTheNextRequestOnceSaved) {
  Upstream upstream(Upstream::answer(kOk));
  EXPECT_EQ(get(upstream.port()), closing(kOk));
  wait_connections(1);
  const model::Rule rule = add_rule("block", "*", "");
  EXPECT_NE(get(upstream.port()), kOk);
  wait_connections(2);
  ASSERT_TRUE(store().delete_rule(rule.id).ok());
  EXPECT_EQ(get(upstream.port()), closing(kOk));
  EXPECT_EQ(wait_connections(3).size(), 3u);
}

TEST_F(EngineRules, MapLocalServesFilesAndReportsMissingOnes) {
  brelvo::testing::TempDir files;
  const std::string binary("\xff\xfe\x00\x01", 4);
  std::ofstream(files.path() / "blob.bin", std::ios::binary) << binary;
  add_rule("map_local", "/blob.bin", (files.path() / "blob.bin").string());
  add_rule("map_local", "/dir/", files.path().string());
  Upstream upstream(Upstream::answer(kOk));

  const auto [head, body] = split_response(get(upstream.port(), "/blob.bin"));
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nContent-Type: ", 0), 0u) << head;
  EXPECT_EQ(body, binary);
  model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.response_body, "");
  EXPECT_EQ(flow.response_body_base64, platform::base64::encode(binary));
  EXPECT_EQ(actions(flow), std::vector<std::string>{"map_local"});

  const auto [missing_head, missing_body] = split_response(get(upstream.port(), "/dir/nope.txt"));
  EXPECT_EQ(missing_head.rfind("HTTP/1.1 404 Error\r\n", 0), 0u) << missing_head;
  flow = last_flow(2);
  ASSERT_TRUE(flow.error.has_value());
  EXPECT_EQ(missing_body, "Brelvo Map Local error: " + *flow.error);
  EXPECT_EQ(flow.status, 404);
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineRules, MapLocalStreamsAFileLargerThanAFlowKeeps) {
  // 1 GiB, sparse: the client gets every byte, the proxy holds no more of
  // it than a forwarded answer's capture, and the flow is stored with what
  // that capture keeps.
  brelvo::testing::TempDir files;
  const std::uint64_t size = std::uint64_t{1} << 30;
  const std::string head = file_head("application/octet-stream", size);
  const std::uint64_t kept = kCapture - head.size();
  const std::string first = "first bytes", join = "<across the capture's end>", last = "last bytes";
  const std::uint64_t join_at = kept - 10;  // the junction of kept and streamed bytes
  // The part the flow keeps is letters (a NUL costs six bytes stored), the
  // rest holes.
  const std::string kept_part = first + std::string(join_at - first.size(), 'k');
  write_sparse(files.path() / "huge.bin", size,
               {{0, kept_part}, {join_at, join}, {size - last.size(), last}});
  add_rule("map_local", "/huge.bin", (files.path() / "huge.bin").string());

  RawClient client(proxy_port());
  client.send("GET http://127.0.0.1:9/huge.bin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_exactly(head.size()), head);
  const BodySeen body = read_body(
      client.fd(), {{0, first.size()}, {join_at, join.size()}, {size - last.size(), last.size()}});
  EXPECT_EQ(body.size, size);
  EXPECT_EQ(body.at, (std::vector<std::string>{first, join, last}));

  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  const model::Flow flow = flows().at(0);
  EXPECT_EQ(flow.status, 200);
  EXPECT_EQ(flow.error, std::nullopt);
  EXPECT_EQ(flow.response_size, head.size() + size);
  EXPECT_TRUE(flow.response_body_truncated);
  EXPECT_EQ(header(flow.response_headers, "Content-Length"), std::to_string(size));
  ASSERT_EQ(flow.response_body.size(), kept);
  EXPECT_EQ(flow.response_body, kept_part + join.substr(0, 10));
  EXPECT_EQ(actions(flow), std::vector<std::string>{"map_local"});
}

TEST_F(EngineRules, MapLocalAnswerUpToTheCaptureIsKeptWhole) {
  // At the limit the file is answered whole and kept whole; one byte more
  // and the flow keeps the capture only.
  brelvo::testing::TempDir files;
  for (const std::uint64_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const std::string name = "edge" + std::to_string(extra) + ".txt";
    const std::uint64_t size = kCapture - file_head("text/plain; charset=utf-8", 0).size() -
                               std::to_string(kCapture).size() + 1 + extra;
    const std::string head = file_head("text/plain; charset=utf-8", size);
    ASSERT_EQ(head.size() + size, kCapture + extra);
    // Letters, not zeros: a NUL costs six bytes in the stored flow.
    write_sparse(files.path() / name, size, {{0, std::string(size - 3, 'e') + "end"}});
    add_rule("map_local", "/" + name, (files.path() / name).string());

    RawClient client(proxy_port());
    client.send("GET http://127.0.0.1:9/" + name + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_exactly(head.size()), head);
    const BodySeen body = read_body(client.fd(), {{size - 3, 3}});
    EXPECT_EQ(body.size, size);
    EXPECT_EQ(body.at, std::vector<std::string>{"end"});
    const model::Flow flow = last_flow(1 + extra);
    EXPECT_EQ(flow.response_size, head.size() + size);
    EXPECT_EQ(flow.response_body_truncated, extra == 1);
    EXPECT_EQ(flow.response_body.size(), extra == 1 ? kCapture - head.size() : size);
  }
}

TEST_F(EngineRules, MapLocalFileThatShrinksWhileSentEndsTheAnswerAndIsRecorded) {
  // Cut to 64 MiB once its head is out (more than the socket buffers hold,
  // so the proxy has not read that far): the client gets what the file
  // still has, the connection closes short of the Content-Length, and the
  // flow records the read's failure.
  brelvo::testing::TempDir files;
  const std::filesystem::path path = files.path() / "shrinks.bin";
  const std::uint64_t size = std::uint64_t{256} << 20, cut = std::uint64_t{64} << 20;
  write_sparse(path, size, {{0, std::string(kCapture, 's')}});
  add_rule("map_local", "/shrinks.bin", path.string());

  RawClient client(proxy_port());
  client.send("GET http://127.0.0.1:9/shrinks.bin HTTP/1.1\r\n\r\n");
  const std::string head = file_head("application/octet-stream", size);
  EXPECT_EQ(client.read_exactly(head.size()), head);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
  EXPECT_EQ(read_body(client.fd(), {}).size, cut);

  const std::string error = "Map Local failed to read " + path.string() +
                            ": the file ended before its " + std::to_string(size) + " bytes";
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{error});
  const model::Flow flow = flows().at(0);
  EXPECT_EQ(flow.status, 200);
  EXPECT_EQ(flow.error, error);
  EXPECT_EQ(flow.response_size, head.size() + cut);
  EXPECT_TRUE(flow.response_body_truncated);
  EXPECT_EQ(flow.response_body.size(), kCapture - head.size());
}

TEST_F(EngineRules, MockAnswersOrResetsTheConnection) {
  add_rule("mock", "/mock", R"({"status":201,"headers":[["X-Mock","1"]],"body":"mocked"})");
  add_rule("mock", "/cut", R"({"disconnect":true})");
  Upstream upstream(Upstream::answer(kOk));

  EXPECT_EQ(get(upstream.port(), "/mock"),
            "HTTP/1.1 201 Created\r\nContent-Type: text/plain; charset=utf-8\r\nX-Mock: 1\r\n"
            "Content-Length: 6\r\nConnection: close\r\n\r\nmocked");
  model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.status, 201);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"mock"});

  bool reset = false;
  EXPECT_EQ(exchange(upstream.port(), "GET http://127.0.0.1:{P}/cut HTTP/1.1\r\n\r\n", &reset), "");
  EXPECT_TRUE(reset);
  flow = last_flow(2);
  EXPECT_EQ(flow.error, "Disconnected by Brelvo mock rule (connection reset)");
  EXPECT_EQ(flow.status, std::nullopt);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"disconnect"});
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineRules, ReplyFromARecordedFlow) {
  Upstream upstream(Upstream::answer(
      "HTTP/1.1 200 OK\r\nX-Kept: yes\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"));
  get(upstream.port(), "/record");
  const std::string recorded = last_flow(1).id;

  add_rule("reply_from_flow", "/again",
           R"({"flowId":"  )" + recorded + R"(  ","refreshTimes":false})");
  add_rule("reply_from_flow", "/missing", R"({"flowId":"nope"})");
  EXPECT_EQ(get(upstream.port(), "/again"),
            "HTTP/1.1 200 OK\r\nX-Kept: yes\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  model::Flow flow = last_flow(2);
  EXPECT_EQ(flow.error, "Answered from historical flow " + recorded);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"reply_from_flow"});

  const auto [head, body] = split_response(get(upstream.port(), "/missing"));
  EXPECT_EQ(head.rfind("HTTP/1.1 500 Error\r\n", 0), 0u);
  EXPECT_EQ(body, "Brelvo Reply from flow error: flow \"nope\" not found");
  EXPECT_EQ(last_flow(3).error, "flow \"nope\" not found");
  EXPECT_EQ(upstream.connections(), 1u);
}

TEST_F(EngineRules, ReplyFromAStoredFlowThatWouldSplitTheAnswer) {
  // A stored answer of any origin whose header holds CR LF is not sent: the
  // client gets the rule's error answer, one message and nothing injected.
  model::Flow stored;
  stored.id = "split-1";
  stored.method = "GET";
  stored.scheme = "http";
  stored.host = "origin.test";
  stored.port = 80;
  stored.path = "/";
  stored.status = 200;
  stored.response_headers = {{"X-A", "1\r\nSet-Cookie: session=stolen"},
                             {"Content-Type", "text/plain"}};
  stored.response_body = "body";
  stored.origin = "import";
  ASSERT_TRUE(store().add_flow(stored).ok());
  add_rule("reply_from_flow", "/again", R"({"flowId":"split-1"})");
  Upstream upstream(Upstream::answer(kOk));

  const std::string error =
      "flow \"split-1\" has a response that cannot be sent: header value of \"X-A\" must not "
      "contain CR, LF or NUL";
  const std::string body = "Brelvo Reply from flow error: " + error;
  EXPECT_EQ(get(upstream.port(), "/again"),
            "HTTP/1.1 500 Error\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.error, error);
  EXPECT_EQ(flow.status, 500);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"reply_from_flow"});
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineRules, MockHeadersWithoutATokenNameAreDropped) {
  add_rule("mock", "/mock",
           R"({"status":200,"headers":[["","empty"],[" X-Fold","1"],["X Y","1"],["A:B","1"],)"
           R"(["X-Split\r\nX-Injected","1"],["X-Value","1\r\nX-Injected: 1"],["X-Ok","1"]],)"
           R"("body":"m"})");
  Upstream upstream(Upstream::answer(kOk));
  EXPECT_EQ(get(upstream.port(), "/mock"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nX-Ok: 1\r\n"
            "Content-Length: 1\r\nConnection: close\r\n\r\nm");
  EXPECT_EQ(last_flow(1).response_headers,
            (model::HeaderList{{"Content-Type", "text/plain; charset=utf-8"},
                               {"X-Ok", "1"},
                               {"Content-Length", "1"},
                               {"Connection", "close"}}));
}

TEST_F(EngineRules, MapRemoteKeepsThePlainScheme) {
  Upstream original(Upstream::answer(kOk));
  Upstream mapped(Upstream::answer(kOk));
  add_rule("map_remote", "/x", "https://127.0.0.1:" + std::to_string(mapped.port()) + "/base/");
  EXPECT_EQ(get(original.port(), "/x?y=1"), closing(kOk));
  EXPECT_EQ(mapped.request(), "GET /base/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(mapped.port()) + "\r\nConnection: close\r\n\r\n");
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.port, original.port());  // the flow shows what the client asked for
  EXPECT_EQ(actions(flow), std::vector<std::string>{"map_remote"});
  EXPECT_EQ(original.connections(), 0u);
}

TEST_F(EngineRules, RewriteEditsRequestAndResponse) {
  Upstream upstream(
      Upstream::answer("HTTP/1.1 200 OK\r\nX-Server: 1\r\nContent-Length: 2\r\n\r\nok"));
  add_rule("rewrite", "/x",
           R"({"setHeaders":[["X-Added","1"]],"removeHeaders":["X-Remove"],"body":"new",)"
           R"("responseSetHeaders":[["X-Resp","yes"]]})");
  const std::string answer = exchange(
      upstream.port(),
      "POST http://127.0.0.1:{P}/x HTTP/1.1\r\nX-Remove: 1\r\nContent-Length: 3\r\n\r\nold");
  EXPECT_NE(answer.find("\r\nX-Resp: yes\r\n"), std::string::npos) << answer;
  EXPECT_EQ(split_response(answer).second, "ok");
  const std::string sent = upstream.request();
  EXPECT_NE(sent.find("\r\nX-Added: 1\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("X-Remove"), std::string::npos) << sent;
  EXPECT_EQ(split_response(sent).second, "new");
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(actions(flow), (std::vector<std::string>{"rewrite", "rewrite_response"}));
  EXPECT_EQ(flow.request_body, "old");  // as the client sent it
  EXPECT_EQ(header(flow.response_headers, "X-Resp"), "yes");
  EXPECT_EQ(flow.response_body, "ok");
}

// A rewrite edits the fields it names; the others go upstream byte for byte,
// bytes that are not UTF-8 and blanks inside a value included.
TEST_F(EngineRules, RewriteKeepsTheBytesOfFieldsItLeaves) {
  Upstream upstream(Upstream::answer(kOk));
  add_rule("rewrite", "/x", R"({"setHeaders":[["X-Set","new"]]})");
  const std::string raw_value = "caf\xe9  two\t \xff";
  EXPECT_EQ(exchange(upstream.port(), "GET http://127.0.0.1:{P}/x HTTP/1.1\r\nX-Raw:  " +
                                          raw_value + " \r\nX-Set: old\r\n\r\n"),
            closing(kOk));
  EXPECT_EQ(upstream.request(),
            "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                "\r\nX-Raw: " + raw_value + "\r\nX-Set: new\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(actions(last_flow(1)), std::vector<std::string>{"rewrite"});
}

TEST_F(EngineRules, BufferedAnswerThatNeverCameIsNoFailure) {
  Upstream upstream([](UpstreamConnection& c) { c.read_request(); });
  add_rule("rewrite", "*", R"({"responseRemoveHeaders":["X-Any"]})");
  EXPECT_EQ(get(upstream.port()), "");
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.error, std::nullopt);
  EXPECT_EQ(flow.status, std::nullopt);
  EXPECT_EQ(flow.response_size, 0u);
  ASSERT_TRUE(flow.timing.has_value());
  EXPECT_FALSE(flow.timing->ttfb_ms.has_value());
}

TEST_F(EngineRules, NetworkRulesCutTheConnection) {
  struct Case {
    const char* target;
    bool reset;
    const char* error;
  };
  const Case cases[] = {
      {R"({"close":true,"timeout":true})", false,
       "Disconnected by Brelvo network rule (connection closed)"},
      {R"({"reset":true,"close":true})", true,
       "Disconnected by Brelvo network rule (connection reset)"},
      {R"({"timeout":true})", false, "No response from Brelvo network rule (client timeout)"},
  };
  Upstream upstream(Upstream::answer(kOk));
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const model::Rule rule = add_rule("network", "*", c.target);
    RawClient client(proxy_port());
    client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/x HTTP/1.1\r\n\r\n");
    client.shutdown_write();  // ends the hold of a client time-out
    bool reset = false;
    EXPECT_EQ(client.read_until_close(&reset), "");
    EXPECT_EQ(reset, c.reset);
    const model::Flow flow = last_flow(++n);
    EXPECT_EQ(flow.error, c.error);
    EXPECT_EQ(actions(flow), std::vector<std::string>{"disconnect"});
    ASSERT_TRUE(store().delete_rule(rule.id).ok());
  }
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineRules, NetworkThrottleDeliversTheWholeAnswer) {
  const std::string body(32 * 1024, 't');
  Upstream upstream(Upstream::answer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  add_rule("network", "*", R"({"downloadKbps":16,"uploadKbps":16})");
  EXPECT_EQ(split_response(get(upstream.port())).second, body);
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"throttled"});
  EXPECT_EQ(flow.response_body, body);
}

TEST_F(EngineRules, RequestBreakpointContinuedUneditedSendsTheOriginalBody) {
  Upstream upstream(Upstream::answer(kOk));
  add_rule("breakpoint", "/bp", R"({"stage":"request"})");
  const std::string body("\x00\xff\x80 binary", 10);
  std::thread client([&] {
    EXPECT_EQ(
        exchange(
            upstream.port(),
            "POST http://127.0.0.1:{P}/bp HTTP/1.1\r\nX-A: 1\r\nContent-Length: 10\r\n\r\n" + body),
        closing(kOk));
  });
  const auto paused = waiting_breakpoint();
  EXPECT_EQ(paused.method, "POST");
  EXPECT_EQ(paused.url, "http://127.0.0.1:" + std::to_string(upstream.port()) + "/bp");
  ASSERT_TRUE(breakpoints().resolve(paused.id, rules::breakpoint::Action::Continue).ok());
  client.join();
  EXPECT_EQ(upstream.request(),
            "POST /bp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                "\r\nX-A: 1\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + body);
  const model::Flow flow = last_flow(1);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"breakpoint_request"});
  EXPECT_EQ(flow.request_body_base64, platform::base64::encode(body));
  EXPECT_TRUE(breakpoints().list().empty());
}

TEST_F(EngineRules, RequestBreakpointEditsAndAborts) {
  Upstream upstream(Upstream::answer(kOk));
  add_rule("breakpoint", "/bp", R"({"stage":"request"})");
  const std::string request =
      "POST http://127.0.0.1:{P}/bp HTTP/1.1\r\nContent-Length: 3\r\n\r\nold";

  std::thread edited([&] { EXPECT_EQ(exchange(upstream.port(), request), closing(kOk)); });
  auto paused = waiting_breakpoint();
  rules::breakpoint::BreakpointEdit edit;
  edit.method = "put";
  edit.body = "edited";
  ASSERT_TRUE(breakpoints().apply(paused.id, edit).ok());
  ASSERT_TRUE(breakpoints().resolve(paused.id, rules::breakpoint::Action::Continue).ok());
  edited.join();
  EXPECT_EQ(split_response(upstream.request()).second, "edited");
  EXPECT_EQ(upstream.request().rfind("PUT /bp HTTP/1.1\r\n", 0), 0u);
  model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.method, "PUT");
  EXPECT_EQ(flow.request_body, "edited");
  EXPECT_EQ(flow.request_body_base64, "");
  EXPECT_EQ(flow.request_size, request.size() - 3 + std::to_string(upstream.port()).size());

  std::thread aborted([&] {
    EXPECT_EQ(exchange(upstream.port(), request),
              "HTTP/1.1 403 Error\r\nContent-Type: text/plain\r\nContent-Length: 28\r\n"
              "Connection: close\r\n\r\nAborted by Brelvo Breakpoint");
  });
  paused = waiting_breakpoint();
  ASSERT_TRUE(breakpoints().resolve(paused.id, rules::breakpoint::Action::Abort).ok());
  aborted.join();
  flow = last_flow(2);
  EXPECT_EQ(flow.error, "Aborted at request breakpoint");
  EXPECT_EQ(flow.status, 403);
  EXPECT_EQ(flow.timing, std::nullopt);
  EXPECT_EQ(upstream.connections(), 1u);
}

TEST_F(EngineRules, ResponseBreakpointEditsAndAborts) {
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nX-S: 1\r\nContent-Length: 2\r\n\r\nok"));
  add_rule("breakpoint", "/bp", R"({"stage":"response"})");

  std::thread edited([&] {
    EXPECT_EQ(
        get(upstream.port(), "/bp"),
        "HTTP/1.1 404 Not Found\r\nX-S: 1\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
  });
  auto paused = waiting_breakpoint();
  EXPECT_EQ(paused.status, 200);
  rules::breakpoint::BreakpointEdit edit;
  edit.status = 404;
  edit.body = "gone";
  ASSERT_TRUE(breakpoints().apply(paused.id, edit).ok());
  ASSERT_TRUE(breakpoints().resolve(paused.id, rules::breakpoint::Action::Continue).ok());
  edited.join();
  model::Flow flow = last_flow(1);
  EXPECT_EQ(flow.status, 404);
  EXPECT_EQ(actions(flow), std::vector<std::string>{"breakpoint_response"});

  std::thread aborted([&] { EXPECT_EQ(get(upstream.port(), "/bp"), ""); });
  paused = waiting_breakpoint();
  ASSERT_TRUE(breakpoints().resolve(paused.id, rules::breakpoint::Action::Abort).ok());
  aborted.join();
  flow = last_flow(2);
  EXPECT_EQ(flow.error, "Aborted at response breakpoint");
  EXPECT_EQ(flow.status, std::nullopt);
  ASSERT_TRUE(flow.timing.has_value());
  EXPECT_TRUE(flow.timing->ttfb_ms.has_value());
}

TEST_F(EngineRules, NoCachingStripsValidators) {
  Upstream upstream(Upstream::answer(kOk));
  model::NoCachingConfig config;
  config.enabled = true;
  ASSERT_TRUE(store().set_no_caching_config(config).ok());
  exchange(
      upstream.port(),
      "GET http://127.0.0.1:{P}/c HTTP/1.1\r\nIf-None-Match: \"a\"\r\ncache-control: max-age=0\r\n"
      "Accept: */*\r\n\r\n");
  EXPECT_EQ(upstream.request(),
            "GET /c HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream.port()) +
                "\r\nCache-Control: no-cache\r\nAccept: */*\r\n"
                "Connection: close\r\nPragma: no-cache\r\n\r\n");
  const model::Flow flow = last_flow(1);
  ASSERT_EQ(flow.rule_hits.size(), 1u);
  EXPECT_EQ(flow.rule_hits[0],
            (model::RuleHit{"__brelvo_no_caching__", "No Caching", "builtin", "no_caching"}));
}

}  // namespace
}  // namespace brelvo::engine_test

namespace brelvo::engine_test {
namespace {

TEST(EngineRulesCache, SeesWritesOfThisAndOtherConnections) {
  brelvo::testing::TempStore data;
  auto proxy_side = store::Store::open(data.db_path());
  auto other = store::Store::open(data.db_path());  // a second connection to the same file
  ASSERT_TRUE(proxy_side.ok() && other.ok());
  auto first = proxy_side.value()->cached_rules();
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first.value()->empty());
  EXPECT_EQ(proxy_side.value()->cached_rules().value(), first.value());  // unchanged: shared

  ASSERT_TRUE(proxy_side.value()->save_rule({"a", "a", "block", "*", "", true}).ok());
  auto own = proxy_side.value()->cached_rules();
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own.value()->size(), 1u);

  ASSERT_TRUE(other.value()->save_rule({"b", "b", "block", "*", "", true}).ok());
  auto outside = proxy_side.value()->cached_rules();
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside.value()->size(), 2u);

  ASSERT_TRUE(other.value()->delete_rule("a").ok());
  ASSERT_TRUE(proxy_side.value()->delete_rule("b").ok());
  EXPECT_TRUE(proxy_side.value()->cached_rules().value()->empty());
  EXPECT_EQ(*proxy_side.value()->cached_rules().value(), proxy_side.value()->rules().value());
}

}  // namespace
}  // namespace brelvo::engine_test
