// The live server-sent-event feed: updates as events complete, the body fed
// in arbitrary pieces (plain and chunked), partial characters, CR LF split
// across reads, limits, and the process-wide emitter.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "http/message_parser.h"
#include "proxy/sse/live.h"
#include "proxy/sse/sse_live.h"

namespace brelvo::proxy::sse {
namespace {

using namespace std::string_literals;

struct Recorder {
  std::vector<SseLiveUpdate> updates;
  UpdateSink sink() {
    return [this](const SseLiveUpdate& u) { updates.push_back(u); };
  }
  std::vector<std::string> datas() const {
    std::vector<std::string> out;
    for (const auto& u : updates)
      for (const auto& e : u.events) out.push_back(e.data);
    return out;
  }
};

SseLive live(Recorder& r) {
  return SseLive::start("flow-1", "https://api.example.com/v1/chat", "POST", 200,
                        {{"Content-Type", "text/event-stream"}}, r.sink());
}

TEST(SseLive, FirstUpdateAndJson) {
  Recorder r;
  SseLive feed = live(r);
  ASSERT_EQ(r.updates.size(), 1u);
  EXPECT_EQ(r.updates[0].body(),
            R"({"flowId":"flow-1","url":"https://api.example.com/v1/chat","method":"POST",)"
            R"("status":200,"responseHeaders":[["Content-Type","text/event-stream"]],)"
            R"("events":[],"eventCount":0,"heartbeats":0,"truncated":false,"done":false})");
  feed.feed("data: hi\n\n");
  feed.finish();
  feed.finish();
  ASSERT_EQ(r.updates.size(), 3u);
  EXPECT_EQ(r.updates[1].events.size(), 1u);
  EXPECT_EQ(r.updates[2].body(),
            R"({"flowId":"flow-1","url":"https://api.example.com/v1/chat","method":"POST",)"
            R"("status":200,"responseHeaders":[["Content-Type","text/event-stream"]],)"
            R"("events":[],"eventCount":1,"heartbeats":0,"truncated":false,"done":true})");
  SseLive none = SseLive::start("f", "u", "GET", std::nullopt, {}, r.sink());
  EXPECT_NE(r.updates.back().body().find(R"("status":null)"), std::string::npos);
}

TEST(SseLive, UpdatesOnlyWhenEventsComplete) {
  Recorder r;
  SseLive feed = live(r);
  feed.feed("data: a");
  feed.feed("\ndata: b\n");
  EXPECT_EQ(r.updates.size(), 1u);
  feed.feed("\n");
  ASSERT_EQ(r.updates.size(), 2u);
  EXPECT_EQ(r.updates[1].events.size(), 1u);
  EXPECT_EQ(r.updates[1].events[0].data, "a\nb");

  // A read that ends between CR and LF yields no extra empty line.
  feed.feed("data: c\r");
  feed.feed("\ndata: d\r\n\r");
  EXPECT_EQ(r.updates.size(), 2u);
  feed.feed("\n");
  ASSERT_EQ(r.updates.size(), 3u);
  EXPECT_EQ(r.updates[2].events[0].data, "c\nd");

  // Comment-only blocks add heartbeats but no update; the final update
  // repeats the counts of the last one. An unfinished block is dropped.
  feed.feed(": ping\n\n: ping\n\ndata: unfinished\n");
  EXPECT_EQ(r.updates.size(), 3u);
  feed.finish();
  ASSERT_EQ(r.updates.size(), 4u);
  EXPECT_EQ(r.updates[3].heartbeats, 0u);
  EXPECT_EQ(r.updates[3].event_count, 2u);
  EXPECT_TRUE(r.updates[3].done);
  EXPECT_EQ(r.datas(), (std::vector<std::string>{"a\nb", "c\nd"}));
  feed.feed("data: late\n\n");
  EXPECT_EQ(r.updates.size(), 4u);
}

TEST(SseLive, EventLimit) {
  {
    Recorder r;
    SseLive feed = live(r);
    for (int i = 0; i < 6000; ++i) feed.feed("data: " + std::to_string(i) + "\n\n");
    feed.finish();
    EXPECT_EQ(r.updates.size(), 1u + 5000u + 1u);
    EXPECT_EQ(r.updates.back().event_count, 5000u);
    EXPECT_FALSE(r.updates.back().truncated);
  }
  {
    Recorder r;
    SseLive feed = live(r);
    for (int i = 0; i < 4999; ++i) feed.feed("data: x\n\n");
    feed.feed("data: 5000th\n\ndata: 5001st\n\n");
    feed.finish();
    EXPECT_TRUE(r.updates[r.updates.size() - 2].truncated);
    EXPECT_EQ(r.updates[r.updates.size() - 2].events.size(), 1u);
    EXPECT_TRUE(r.updates.back().truncated);
  }
}

TEST(SseLive, ByteOrderMarkOnlyAtTheStart) {
  Recorder r;
  SseLive feed = live(r);
  feed.feed(
      "\xEF\xBB\xBF"
      "data: a\n\n");
  feed.feed(
      "\xEF\xBB\xBF"
      "data: b\n\n");
  // Later in the stream U+FEFF is an ordinary character: "\uFEFFdata" is
  // not a data line.
  EXPECT_EQ(r.datas(), (std::vector<std::string>{"a"}));
}

TEST(SseLive, CharDelta) {
  struct Case {
    std::string bytes;
    std::string text;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"", "", 0},
      {"abc", "abc", 3},
      {"caf\xC3\xA9", "caf\xC3\xA9", 5},
      {"caf\xC3", "caf", 3},
      {"x\xE2\x82", "x", 1},
      {"a\xFF"
       "bc",
       "a\xEF\xBF\xBD", 2},
      {"\x80", "\xEF\xBF\xBD", 1},
      {"a\xE2(b", "a\xEF\xBF\xBD", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto [text, consumed] = LiveBody::char_delta(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(consumed, c.consumed);
  }
}

std::string chunked(std::string_view body, std::size_t size) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string_view piece = body.substr(at, size);
    char line[32];
    std::snprintf(line, sizeof line, "%zx;ext=1\r\n", piece.size());
    out += line;
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// How the body of a test's answer is framed.
enum class LiveFraming { NoBody, Chunked, Plain };

// The response stage's side of the feed: the answer as captured so far (it
// only grows) goes through the message parser, its head first, and the feed
// is shown the body's data after each read: the bytes the parser took after
// the head, or the data it took apart from a chunked body. Nothing is shown
// before the head is whole, nor after a read the parser refused.
class Stage {
 public:
  explicit Stage(LiveFraming framing)
      : parser_(http::MessageParser::Role::Response, framing == LiveFraming::NoBody),
        chunked_(framing == LiveFraming::Chunked) {
    parser_.keep_body(true);
  }

  void refresh(SseLive& feed, std::string_view captured) {
    if (refused_) return;
    if (!head_) {
      const auto fed = parser_.feed(captured.substr(used_), true);
      used_ += fed.used;
      if (fed.error) refused_ = true;
      if (!parser_.head_done()) return;
      head_ = parser_.head().length;
    }
    if (captured.size() > used_ && !parser_.done()) {
      const auto fed = parser_.feed(captured.substr(used_));
      used_ += fed.used;
      if (fed.error) refused_ = true;
    }
    if (chunked_) {
      live_refresh(feed, body_, parser_.body());
      return;
    }
    live_refresh(feed, body_,
                 captured.substr(*head_, static_cast<std::size_t>(parser_.consumed()) - *head_));
  }

 private:
  http::MessageParser parser_;
  bool chunked_;
  LiveBody body_;
  std::optional<std::size_t> head_;  // the head's byte count, once whole
  std::size_t used_ = 0;
  bool refused_ = false;
};

// Feeds `captured` to the stage in pieces cut at `cuts`, as the response
// stage would after each read; returns the event data seen.
std::vector<std::string> run_pieces(const std::string& captured, LiveFraming framing,
                                    const std::vector<std::size_t>& cuts) {
  Recorder r;
  SseLive feed = live(r);
  Stage stage(framing);
  for (std::size_t cut : cuts) stage.refresh(feed, std::string_view(captured).substr(0, cut));
  stage.refresh(feed, captured);
  feed.finish();
  return r.datas();
}

TEST(SseLive, RefreshInArbitraryPieces) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
  const std::string chunked_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string events =
      "data: caf\xC3\xA9 \xE2\x82\xAC\r\n\r\nevent: x\r\ndata: line one\r\ndata: "
      "\xF0\x9F\x98\x80\r\n\r\n"
      ": hb\n\ndata: last\n\n";
  const std::vector<std::string> want = {"caf\xC3\xA9 \xE2\x82\xAC", "line one\n\xF0\x9F\x98\x80",
                                         "last"};
  struct Case {
    const char* name;
    std::string captured;
    LiveFraming framing;
  };
  const Case cases[] = {
      {"plain", head + events, LiveFraming::Plain},
      {"chunked by 1", chunked_head + chunked(events, 1), LiveFraming::Chunked},
      {"chunked by 5", chunked_head + chunked(events, 5), LiveFraming::Chunked},
      {"chunked by 64", chunked_head + chunked(events, 64), LiveFraming::Chunked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_pieces(c.captured, c.framing, {}), want);
    for (std::size_t cut = 0; cut <= c.captured.size(); ++cut) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(run_pieces(c.captured, c.framing, {cut}), want);
    }
    std::mt19937 rng(42);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = 0; at < c.captured.size();) {
        at += 1 + rng() % 9;
        cuts.push_back(std::min(at, c.captured.size()));
      }
      ASSERT_EQ(run_pieces(c.captured, c.framing, cuts), want) << "round " << round;
    }
  }
}

TEST(SseLive, RefreshEdgeCases) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Invalid bytes become one U+FFFD each, in the same read.
  EXPECT_EQ(run_pieces(head + "data: a\xFF\xFE"
                              "b\n\n",
                       LiveFraming::Plain, {}),
            (std::vector<std::string>{"a\xEF\xBF\xBD\xEF\xBF\xBD"
                                      "b"}));
  // No body, no head end, or an inert feed: nothing.
  EXPECT_TRUE(run_pieces(head + "data: a\n\n", LiveFraming::NoBody, {}).empty());
  {
    Recorder r;
    SseLive feed = live(r);
    Stage stage(LiveFraming::Plain);
    stage.refresh(feed, "HTTP/1.1 200 OK\r\ndata: a\n\n");
    EXPECT_EQ(r.updates.size(), 1u);
    SseLive off = SseLive::off();
    LiveBody body;
    live_refresh(off, body, "data: a\n\n");
    off.finish();
    EXPECT_TRUE(off.closed());
  }
  // A size line that does not read stops the live view for good.
  EXPECT_EQ(run_pieces(chunked_head + "9\r\ndata: a\n\n\r\nzz\r\ndata: b\n\n\r\n",
                       LiveFraming::Chunked, {}),
            (std::vector<std::string>{"a"}));
  // Chunk data not followed by CR LF stops as well, after the data that came
  // (the client and the flow have it too).
  EXPECT_EQ(run_pieces(chunked_head + "9\r\ndata: a\n\nXX", LiveFraming::Chunked, {}),
            (std::vector<std::string>{"a"}));
}

// The default sink goes through the process-wide handle. It is set once per
// process, so the test runs in a child process.
class Collect : public live::Emitter {
 public:
  Result<> emit(std::string_view event, const std::string& payload) override {
    seen.emplace_back(std::string(event), payload);
    return Error{"window gone"};  // failures are ignored by the feed
  }
  std::vector<std::pair<std::string, std::string>> seen;
};

TEST(SseLive, AppHandle) {
  // Other tests of this binary leave worker threads behind; a plain fork
  // could inherit a held lock, so the child re-runs this test alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Headless: nothing set, nothing emitted, nothing fails.
        SseLive quiet = SseLive::start("f", "u", "GET", 200, {});
        quiet.feed("data: a\n\n");
        quiet.finish();
        auto first = std::make_shared<Collect>();
        bool ok = live::app() == nullptr && live::set_app(first) &&
                  !live::set_app(std::make_shared<Collect>()) && live::app() == first.get();
        SseLive feed = SseLive::start("f", "u", "GET", 200, {});
        feed.feed("data: a\n\n");
        feed.finish();
        ok = ok && first->seen.size() == 3 && first->seen[0].first == "sse-live" &&
             first->seen[1].second.find(R"("data":"a")") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brelvo::proxy::sse
