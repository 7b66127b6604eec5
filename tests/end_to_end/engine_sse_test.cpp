// Server-sent events through the engine: the stream reaches the client while
// the server is still sending, the stored flow holds the whole body, and the
// live feed pushes "sse-live" updates through the application handle.
//
// The handle can be set once per process, so every test of this program
// that needs it shares one recording emitter and looks only at the updates
// of its own stream.
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "end_to_end/engine_support.h"
#include "proxy/sse/live.h"

namespace brelvo::engine_test {
namespace {

using nlohmann::json;

class Recorder : public proxy::live::Emitter {
 public:
  Result<> emit(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "sse-live") seen_.push_back(json::parse(payload));
    changed_.notify_all();
    return Result<>();
  }

  // The recorder of this test program, set as the application handle by the
  // first test that asks for it; null when something else holds the handle.
  static Recorder* installed() {
    static const std::shared_ptr<Recorder> recorder = [] {
      auto made = std::make_shared<Recorder>();
      return proxy::live::set_app(made) ? made : nullptr;
    }();
    return recorder.get();
  }

  // The updates whose `key` is `value`, in the order they were emitted.
  std::vector<json> updates(const char* key, const std::string& value) {
    std::lock_guard lock(mutex_);
    return matching(key, value);
  }

  // Waits until `done` holds for the updates whose `key` is `value`.
  bool wait(const char* key, const std::string& value,
            const std::function<bool(const std::vector<json>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return done(matching(key, value)); });
  }

 private:
  std::vector<json> matching(const char* key, const std::string& value) const {
    std::vector<json> out;
    for (const json& update : seen_)
      if (update.value(key, std::string()) == value) out.push_back(update);
    return out;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> seen_;
};

std::string chunk(const std::string& data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Reads from the client until what it got ends with `marker`; false when the
// connection ended or the read timed out first.
bool read_through(RawClient& client, std::string& got, std::string_view marker) {
  while (!got.ends_with(marker)) {
    const std::string byte = client.read_exactly(1);
    if (byte.empty()) return false;
    got += byte;
  }
  return true;
}

class EngineSse : public EngineFixture {};

TEST_F(EngineSse, EventsStreamLiveAndAreRecorded) {
  Recorder* recorder = Recorder::installed();
  ASSERT_NE(recorder, nullptr) << "the application handle was already set";

  const std::string first = "event: greeting\nid: 1\ndata: one\n\n";
  const std::string second = ": keep-alive\n\nid: 2\ndata: two\ndata: lines\n\n";
  const std::string third = "data: three\r\n\r\n";
  struct Case {
    const char* name;
    bool chunked;
  };
  const Case cases[] = {{"chunked", true}, {"delimited by close", false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n") +
                             "Cache-Control: no-cache\r\n" +
                             (c.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "\r\n");
    auto frame = [&](const std::string& data) { return c.chunked ? chunk(data) : data; };

    // The server holds the rest of the stream back until the client has the
    // first event: a proxy that buffered would fail this at the deadline.
    std::promise<void> client_has_first;
    std::future<void> gate = client_has_first.get_future();
    Upstream upstream([&](UpstreamConnection& connection) {
      if (connection.read_request().empty()) return;
      connection.write(head);
      connection.write(frame(first));
      if (gate.wait_for(kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "the first event never reached the client";
        return;
      }
      connection.write(frame(second));
      connection.write(frame(third));
      if (c.chunked) connection.write("0\r\n\r\n");
    });
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
    const std::string url = "http://" + authority + "/events";

    std::string got;
    {
      RawClient client(proxy_port());
      client.send("GET " + url + " HTTP/1.1\r\nHost: " + authority +
                  "\r\nAccept: text/event-stream\r\n\r\n");
      const bool streamed = read_through(client, got, frame(first));
      EXPECT_TRUE(streamed) << got;
      // The live feed also showed the first event while the stream was open.
      EXPECT_TRUE(recorder->wait("url", url, [](const std::vector<json>& updates) {
        return !updates.empty() && !updates.back()["events"].empty();
      }));
      client_has_first.set_value();
      if (c.chunked) {
        EXPECT_TRUE(read_through(client, got, "0\r\n\r\n")) << got;
        client.shutdown_write();
      }
      got += client.read_until_close();
    }
    const auto [response_head, body] = split_response(got);
    EXPECT_TRUE(response_head.starts_with("HTTP/1.1 200 OK\r\n")) << response_head;
    EXPECT_EQ(body, frame(first) + frame(second) + frame(third) + (c.chunked ? "0\r\n\r\n" : ""));

    const auto ended = wait_connections(i + 1);
    ASSERT_EQ(ended.size(), i + 1);
    EXPECT_EQ(ended.back(), "");
    const auto stored = flows();
    ASSERT_EQ(stored.size(), i + 1);
    const model::Flow& flow = stored.back();
    EXPECT_EQ(flow.status, 200);
    EXPECT_EQ(flow.response_body, first + second + third);
    EXPECT_FALSE(flow.response_body_truncated);

    // The updates of this stream: the first with no events, then one per
    // read that completed events (the first event alone, since the server
    // waited after it), then the last, marked done, with the final counts.
    const auto updates = recorder->updates("flowId", flow.id);
    ASSERT_GE(updates.size(), 3u);
    for (const json& update : updates) {
      EXPECT_EQ(update["url"], url);
      EXPECT_EQ(update["method"], "GET");
      EXPECT_EQ(update["status"], 200);
      EXPECT_EQ(update["responseHeaders"][0], json::array({"Content-Type", "text/event-stream"}));
    }
    EXPECT_EQ(updates.front()["events"], json::array());
    EXPECT_EQ(updates.front()["eventCount"], 0);
    EXPECT_EQ(updates.front()["done"], false);
    EXPECT_EQ(updates.back()["events"], json::array());
    EXPECT_EQ(updates.back()["eventCount"], 3);
    EXPECT_EQ(updates.back()["heartbeats"], 1);
    EXPECT_EQ(updates.back()["truncated"], false);
    EXPECT_EQ(updates.back()["done"], true);

    const json& one = updates[1]["events"];
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["event"], "greeting");
    EXPECT_EQ(one[0]["id"], "1");
    EXPECT_EQ(one[0]["data"], "one");
    std::vector<std::string> data;
    std::uint64_t count = 0;
    for (std::size_t u = 1; u + 1 < updates.size(); ++u) {
      EXPECT_FALSE(updates[u]["events"].empty());
      EXPECT_EQ(updates[u]["done"], false);
      for (const json& event : updates[u]["events"])
        data.push_back(event["data"].get<std::string>());
      count += updates[u]["events"].size();
      EXPECT_EQ(updates[u]["eventCount"], count);
    }
    EXPECT_EQ(data, (std::vector<std::string>{"one", "two\nlines", "three"}));
  }
}

}  // namespace
}  // namespace brelvo::engine_test
