// Pages talking to the application: command calls, events, shell
// operations and the window model, over real WebSockets.
#include <map>
#include <random>
#include <set>

#include "shell/shell_fixture.h"

namespace brelvo::shell {
namespace {

TEST_F(ShellTest, PageGetsItsWindowFirst) {
  auto& main = page();
  auto state = main.next_window_state();
  EXPECT_EQ(state, nlohmann::json({{"label", "main"},
                                   {"title", "Brelvo"},
                                   {"url", "/index.html"},
                                   {"visible", true},
                                   {"minimized", false},
                                   {"focused", true},
                                   {"theme", nullptr},
                                   {"background", nullptr},
                                   {"appearance", nullptr},
                                   {"locale", "en"}}));
  auto& settings = page("settings");
  EXPECT_EQ(settings.next_window_state()["visible"], false);
}

TEST_F(ShellTest, CommandCallsRoundTrip) {
  auto& settings = page("settings");
  struct Case {
    std::string name;
    std::string cmd;
    nlohmann::json args;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"value", "echo", {{"id", "f1"}, {"n", 3}}, true, R"({"id":"f1","n":3})"},
      {"calling window", "whoami", nlohmann::json::object(), true, R"("settings")"},
      {"failure text", "fail", nlohmann::json::object(), false, "it broke"},
      {"unknown command", "get_flo", nlohmann::json::object(), false, "Command get_flo not found"},
      {"answer from another thread", "elsewhere", nlohmann::json::object(), true,
       R"({"from":"thread"})"},
      {"dropped answer", "drop", nlohmann::json::object(), false,
       "command drop ended without an answer"},
      {"args not an object", "echo", nlohmann::json::array({1}), false,
       "Command echo takes its arguments as an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = settings.invoke(c.cmd, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST_F(ShellTest, CallWithoutArgsGetsAnEmptyObject) {
  auto& main = page();
  main.send_text(R"({"t":"invoke","id":41,"cmd":"echo"})");
  auto answer = main.wait_reply(41);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "{}");
}

TEST_F(ShellTest, RepliesComeInTheOrderOfTheirAnswers) {
  auto& main = page();
  (void)main.next_window_state();
  const auto first = main.start_invoke("hold", {{"n", 1}});
  const auto second = main.start_invoke("hold", {{"n", 2}});
  ASSERT_TRUE(seen_.wait([&] { return seen_.held.size() == 2; }, "two held calls"));
  std::vector<Reply> held;
  {
    std::lock_guard lock(seen_.mutex);
    held = seen_.held;
  }
  held[1].ok(R"("second")");
  auto answer = main.wait_reply(second);
  EXPECT_EQ(answer.text, R"("second")");
  EXPECT_TRUE(main.pending_frames().empty());
  held[0].ok(R"("first")");
  held[0].fail("too late");  // the first answer wins
  EXPECT_EQ(main.wait_reply(first).text, R"("first")");
}

TEST_F(ShellTest, LargeReplyArrivesWhole) {
  auto& main = page();
  std::string big = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i) big += ',';
    big += R"({"id":")" + std::to_string(i) + R"(","status":200})";
  }
  big += "]";
  const auto id = main.start_invoke("hold");
  ASSERT_TRUE(seen_.wait([&] { return seen_.held.size() == 1; }, "the held call"));
  Reply reply = [&] {
    std::lock_guard lock(seen_.mutex);
    return seen_.held[0];
  }();
  reply.ok(big);
  auto answer = main.wait_reply(id);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, big);
}

// A call marked "binary" takes a successful reply of a mebibyte and more as
// binary pieces of 128 KiB that join to the same text; every other reply
// stays one text frame.
TEST_F(ShellTest, LargeReplyToABinaryCallComesInBinaryPieces) {
  auto& main = page();
  (void)main.next_window_state();
  // Multi-byte characters, so that pieces end inside them.
  std::string body;
  while (body.size() < 1024 * 1024) body += "ü€𝄞x";
  const std::string big = nlohmann::json({{"body", body}}).dump();
  const int big_pieces = static_cast<int>(
      (R"({"t":"reply","id":501,"ok":true,"value":})" + big).size() / (128 * 1024) + 1);
  struct Case {
    std::string name;
    std::string cmd;
    nlohmann::json extra;  // fields added to the invoke frame
    std::string current;   // what "current" answers
    int pieces;            // 0: one text frame
  };
  const std::vector<Case> cases = {
      {"large, binary", "current", {{"binary", true}}, big, big_pieces},
      {"small, binary", "current", {{"binary", true}}, R"({"body":"x"})", 0},
      {"large, not marked", "current", nlohmann::json::object(), big, 0},
      {"large, marked false", "current", {{"binary", false}}, big, 0},
      {"failure, binary", "fail", {{"binary", true}}, big, 0},
  };
  std::int64_t id = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_current(c.current);
    nlohmann::json frame = {{"t", "invoke"}, {"id", ++id}, {"cmd", c.cmd}, {"args", {{"n", id}}}};
    frame.update(c.extra);
    main.send_text(frame.dump());
    auto reply = main.wait_reply_frame(id);
    EXPECT_EQ(main.binary_pieces(id), c.pieces);
    if (c.cmd == "fail") {
      EXPECT_EQ(reply["error"], "it broke");
    } else {
      EXPECT_EQ(reply["value"], nlohmann::json::parse(c.current));
    }
  }
  // A cacheable call: its tagged value comes in pieces, "same" as text.
  set_current(big);
  nlohmann::json call = {{"t", "invoke"},      {"id", ++id},    {"cmd", "current"},
                         {"args", {{"n", 0}}}, {"cache", true}, {"binary", true}};
  main.send_text(call.dump());
  auto first = main.wait_reply_frame(id);
  EXPECT_GT(main.binary_pieces(id), 1);
  EXPECT_EQ(first["value"], nlohmann::json::parse(big));
  call["id"] = ++id;
  call["since"] = first["tag"];
  main.send_text(call.dump());
  auto same = main.wait_reply_frame(id);
  EXPECT_EQ(same["same"], true);
  EXPECT_EQ(main.binary_pieces(id), 0);
}

// A cacheable call's reply names its text with a tag; a reply whose text is
// the one the page holds under "since" comes without the value.
TEST_F(ShellTest, UnchangedCacheableReplyIsAnsweredSame) {
  auto& main = page();
  (void)main.next_window_state();
  auto call = [&](const std::string& cmd, const nlohmann::json& args, const nlohmann::json& since) {
    return cached_call(main, cmd, args, since);
  };
  const std::int64_t& next = last_call_id_;
  const nlohmann::json none;

  set_current(R"({"flows":[1,2]})");
  auto first = call("current", {{"query", ""}}, none);
  ASSERT_TRUE(first["tag"].is_string());
  EXPECT_EQ(first["value"], nlohmann::json::parse(R"({"flows":[1,2]})"));
  EXPECT_FALSE(first.contains("same"));
  const auto tag = first["tag"];

  auto same = call("current", {{"query", ""}}, tag);
  EXPECT_EQ(same, nlohmann::json(
                      {{"t", "reply"}, {"id", next}, {"ok", true}, {"same", true}, {"tag", tag}}));

  set_current(R"({"flows":[1,2,3]})");
  auto changed = call("current", {{"query", ""}}, tag);
  EXPECT_EQ(changed["value"], nlohmann::json::parse(R"({"flows":[1,2,3]})"));
  EXPECT_NE(changed["tag"], tag);

  // A page that names an older text gets the value again, under the tag it
  // already has.
  auto stale = call("current", {{"query", ""}}, tag);
  EXPECT_EQ(stale["value"], nlohmann::json::parse(R"({"flows":[1,2,3]})"));
  EXPECT_EQ(stale["tag"], changed["tag"]);

  // Other arguments are another reply; without "cache" nothing changes.
  auto other = call("current", {{"query", "host:api"}}, changed["tag"]);
  EXPECT_TRUE(other.contains("value"));
  EXPECT_NE(other["tag"], changed["tag"]);
  const auto plain = main.start_invoke("current", {{"query", ""}});
  auto plain_frame = main.wait_reply_frame(plain);
  EXPECT_FALSE(plain_frame.contains("tag"));
  EXPECT_EQ(plain_frame["value"], nlohmann::json::parse(R"({"flows":[1,2,3]})"));

  // Failures and empty answers keep their usual form.
  auto failed = call("fail", nlohmann::json::object(), none);
  EXPECT_EQ(failed,
            nlohmann::json({{"t", "reply"}, {"id", next}, {"ok", false}, {"error", "it broke"}}));

  // Another page holds nothing yet: the tag of this page means nothing there.
  auto& second = page();
  (void)second.next_window_state();
  nlohmann::json frame = {{"t", "invoke"},           {"id", 7},       {"cmd", "current"},
                          {"args", {{"query", ""}}}, {"cache", true}, {"since", changed["tag"]}};
  second.send_text(frame.dump());
  auto fresh = second.wait_reply_frame(7);
  EXPECT_TRUE(fresh.contains("value"));
  EXPECT_NE(fresh["tag"], changed["tag"]);
}

// The list of a listed value: the value itself or, in these tests, its
// "flows" (parsed values no longer know their first member).
nlohmann::json& list_of(nlohmann::json& value) { return value.is_array() ? value : value["flows"]; }

// What a page makes of a delta: the list it held with the changes applied.
nlohmann::json apply_delta(nlohmann::json held, const nlohmann::json& delta) {
  nlohmann::json& list = list_of(held);
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& item : list) by_id[item["id"].get<std::string>()] = item;
  for (const auto& id : delta["remove"]) by_id.erase(id.get<std::string>());
  for (const auto& item : delta["update"]) by_id.at(item["id"].get<std::string>()) = item;
  std::vector<std::string> order;
  if (delta.contains("order")) {
    order = delta["order"].get<std::vector<std::string>>();
  } else {
    for (const auto& item : delta["add"]) order.push_back(item["id"]);
    for (const auto& item : list) {
      const std::string id = item["id"];
      if (by_id.count(id)) order.push_back(id);
    }
  }
  for (const auto& item : delta["add"]) by_id[item["id"].get<std::string>()] = item;
  nlohmann::json rebuilt = nlohmann::json::array();
  for (const auto& id : order) rebuilt.push_back(by_id.at(id));
  list = rebuilt;
  return held;
}

// A changed list of records comes as the changes to the list the page holds
// under "since"; anything else comes whole.
TEST_F(ShellTest, ChangedListIsAnsweredWithItsChanges) {
  auto& main = page();
  (void)main.next_window_state();
  struct Case {
    std::string name;
    std::string was;
    std::string now;
    std::string delta;  // empty: the value comes whole
  };
  const std::string a = R"({"id":"a","status":200})";
  const std::string b = R"({"id":"b","status":null})";
  const std::string b2 = R"({"id":"b","status":404})";
  const std::string c = R"({"id":"c","status":200,"note":"x]}\",{\"id\":\"z\"}"})";
  const std::string d = R"({"id":"d","status":201})";
  const std::string e = R"({"id":"e","nested":{"id":"a","list":[1,{"id":"q"}]}})";
  const std::vector<Case> cases = {
      {"added first, one changed, the last gone",
       R"({"flows":[)" + b + "," + c + "," + a + R"(],"errors":[]})",
       R"({"flows":[)" + d + "," + e + "," + b2 + "," + c + R"(],"errors":[]})",
       R"({"add":[)" + d + "," + e + R"(],"update":[)" + b2 + R"(],"remove":["a"]})"},
      {"only a change, spaced text",
       R"( { "flows" : [ )" + a + " , " + b + R"( ] , "errors":[] } )",
       R"( { "flows" : [ )" + a + " , " + b2 + R"( ] , "errors":[] } )",
       R"({"add":[],"update":[)" + b2 + R"(],"remove":[]})"},
      {"a bare list reordered", "[" + a + "," + b + "," + c + "," + d + "]",
       "[" + b + "," + a + "," + c + "," + d + "," + e + "]",
       R"({"add":[)" + e + R"(],"update":[],"remove":[],"order":["b","a","c","d","e"]})"},
      {"an item added at the end is an order", "[" + a + "," + b + "," + c + "," + e + "]",
       "[" + a + "," + b + "," + c + "," + e + "," + d + "]",
       R"({"add":[)" + d + R"(],"update":[],"remove":[],"order":["a","b","c","e","d"]})"},
      {"one gone from the middle, the next changed", "[" + a + "," + b + "," + c + "," + d + "]",
       "[" + a + "," + c + "," + R"({"id":"d","status":2010})" + "]",
       R"({"add":[],"update":[{"id":"d","status":2010}],"remove":["b"]})"},
      {"a held item's text begins a longer one", "[" + d + "," + a + "," + e + "]",
       "[" + d + "," + R"({"id":"a","status":200,"x":"},{\"id\":\"y\"}"})" + "," + e + "]",
       R"({"add":[],"update":[{"id":"a","status":200,"x":"},{\"id\":\"y\"}"}],"remove":[]})"},
      {"the rest of the value changed", R"({"flows":[)" + a + R"(],"errors":[]})",
       R"({"flows":[)" + a + R"(],"errors":[["x","y"]]})", ""},
      {"an item without an id", "[" + a + "," + c + "," + e + "]",
       "[" + a + R"(,{"name":"b"},)" + c + "," + e + "]", ""},
      {"an id twice", "[" + a + "," + c + "," + e + "]",
       "[" + a + "," + a + "," + c + "," + e + "]", ""},
      {"an id that is no string", "[" + a + "," + c + "," + e + "]",
       "[" + a + R"(,{"id":7},)" + c + "," + e + "]", ""},
      {"an id with escapes", "[" + a + "," + c + "," + e + "]",
       "[" + a + R"(,{"id":"\u0061"},)" + c + "," + e + "]", ""},
      {"no smaller than the value", "[" + a + "]", "[" + d + "]", ""},
      {"not a list", R"({"count":1})", R"({"count":2})", ""},
      {"a list of numbers", R"({"flows":[1,2]})", R"({"flows":[1,2,3]})", ""},
  };
  int n = 0;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const nlohmann::json args = {{"query", "case " + std::to_string(++n)}};
    set_current(t.was);
    const auto first = cached_call(main, "current", args, nullptr);
    set_current(t.now);
    const auto second = cached_call(main, "current", args, first["tag"]);
    ASSERT_TRUE(second["tag"].is_string());
    EXPECT_NE(second["tag"], first["tag"]);
    if (t.delta.empty()) {
      EXPECT_FALSE(second.contains("delta"));
      EXPECT_EQ(second["value"], nlohmann::json::parse(t.now));
      continue;
    }
    ASSERT_TRUE(second.contains("delta")) << second.dump();
    EXPECT_FALSE(second.contains("value"));
    EXPECT_EQ(second["delta"], nlohmann::json::parse(t.delta));
    EXPECT_EQ(apply_delta(first["value"], second["delta"]), nlohmann::json::parse(t.now));
  }

  // Only the text the page names is a base: an older tag, or none, gets the
  // whole value.
  const nlohmann::json args = {{"query", "older"}};
  set_current("[" + a + "," + b + "," + c + "," + e + "]");
  const auto one = cached_call(main, "current", args, nullptr);
  set_current("[" + a + "," + b2 + "," + c + "," + e + "]");
  const auto two = cached_call(main, "current", args, one["tag"]);
  ASSERT_TRUE(two.contains("delta"));
  set_current("[" + d + "," + a + "," + b2 + "," + c + "," + e + "]");
  EXPECT_TRUE(cached_call(main, "current", args, one["tag"]).contains("value"));
  EXPECT_TRUE(cached_call(main, "current", args, nullptr).contains("value"));
}

// A live list, changed at random many times over, rebuilt from the changes
// alone is the list itself.
TEST_F(ShellTest, ListRebuiltFromItsChangesIsTheList) {
  auto& main = page();
  (void)main.next_window_state();
  std::mt19937 random(26);
  std::vector<nlohmann::json> records;
  int next_id = 0;
  auto record = [&](int id) {
    return nlohmann::json{{"id", "f" + std::to_string(id)}, {"status", nullptr}, {"size", 0}};
  };
  for (int i = 0; i < 60; ++i) records.insert(records.begin(), record(next_id++));
  auto text = [&] { return R"({"flows":)" + nlohmann::json(records).dump() + R"(,"errors":[]})"; };
  const nlohmann::json args = {{"query", ""}};
  set_current(text());
  auto reply = cached_call(main, "current", args, nullptr);
  nlohmann::json held = reply["value"];
  int deltas = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int kind = static_cast<int>(random() % 4);
    if (kind == 0 || kind == 1) {  // new records at the top, the oldest cut
      for (int k = static_cast<int>(random() % 5); k >= 0; --k)
        records.insert(records.begin(), record(next_id++));
      while (records.size() > 60) records.pop_back();
    }
    if (kind != 3) {  // some records completed
      for (int k = static_cast<int>(random() % 4); k > 0; --k)
        records[random() % records.size()]["status"] = 200 + static_cast<int>(random() % 300);
    } else {  // one deleted, two swapped
      records.erase(records.begin() + static_cast<long>(random() % records.size()));
      std::swap(records[random() % records.size()], records[random() % records.size()]);
    }
    set_current(text());
    reply = cached_call(main, "current", args, reply["tag"]);
    if (reply.contains("delta")) {
      ++deltas;
      held = apply_delta(held, reply["delta"]);
    } else if (!reply.contains("same")) {
      held = reply["value"];
    }
    ASSERT_EQ(held, nlohmann::json::parse(text()));
  }
  EXPECT_GT(deltas, 150);
}

TEST_F(ShellTest, MalformedFramesAreAnsweredOrIgnored) {
  auto& main = page();
  main.send_text("not json");
  main.send_text(R"({"t":"invoke","cmd":"echo"})");  // no id: nothing to answer
  main.send_text(R"({"id":5,"cmd":"echo"})");
  main.send_text(R"({"t":"bogus","id":6})");
  main.send_text(R"({"t":"invoke","id":7})");
  main.send_text(R"({"t":"shell","id":8})");
  EXPECT_EQ(main.wait_reply(5).text, "The message has no type");
  EXPECT_EQ(main.wait_reply(6).text, "Unknown message type bogus");
  EXPECT_EQ(main.wait_reply(7).text, "The message names no command");
  EXPECT_EQ(main.wait_reply(8).text, "The message names no shell operation");
  auto still = main.invoke("echo", {{"alive", true}});  // the connection was kept
  EXPECT_EQ(still.text, R"({"alive":true})");
}

TEST_F(ShellTest, AFrameWithALoneSurrogateIsAnsweredForItsId) {
  // JSON.stringify writes a lone UTF-16 surrogate as an escape the JSON
  // reader refuses; the call still gets its one reply.
  auto& main = page();
  main.send_text(R"({"t":"invoke","id":11,"cmd":"echo","args":{"q":"a\ud800b"}})");
  main.send_text(R"({"t":"invoke","id":12,"cmd":"echo","args":{"q":"\udc00"}})");
  main.send_text(R"({"t":"invoke","id":13,"cmd":"echo","args":{"q":"\ud800\u0041"}})");
  main.send_text(R"({"t":"shell","args":{"q":"\\\ud800"},"op":"window.show","id":14})");
  // Cut short as well: no id can be read, so nothing answers it.
  main.send_text(R"({"t":"invoke","id":15,"cmd":"echo","args":{"q":"\ud800"})");
  for (const int id : {11, 12, 13, 14}) {
    SCOPED_TRACE(id);
    const auto reply = main.wait_reply(id);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "The message is not valid JSON");
  }
  // A whole pair is a character like any other.
  auto pair = main.invoke("echo", nlohmann::json::parse(R"({"q":"\ud83d\ude00"})"));
  EXPECT_EQ(pair.text, "{\"q\":\"\xF0\x9F\x98\x80\"}");
}

TEST_F(ShellTest, EventsReachEveryPageOrOneWindow) {
  auto& main = page();
  auto& settings = page("settings");
  auto& settings_again = page("settings");
  ASSERT_TRUE(shell_->emit("app-menu-select", R"("open-har")").ok());
  for (auto* p : {&main, &settings, &settings_again}) {
    SCOPED_TRACE(p->label());
    EXPECT_EQ(p->next_event("app-menu-select"), "open-har");
  }
  ASSERT_TRUE(shell_->emit_to("settings", "settings-tab", R"({"tab":"proxy"})").ok());
  ASSERT_TRUE(shell_->emit("marker", "1").ok());
  EXPECT_EQ(settings.next_event("settings-tab"), nlohmann::json({{"tab", "proxy"}}));
  EXPECT_EQ(settings_again.next_event("settings-tab"), nlohmann::json({{"tab", "proxy"}}));
  EXPECT_EQ(main.next_event("marker"), 1);
  for (const auto& frame : main.pending_frames())
    EXPECT_NE(frame.value("event", ""), "settings-tab");
  EXPECT_EQ(shell_->emit_to("nowhere", "x", "null").error(), "Window unavailable");

  // A page's own emits go the same ways.
  EXPECT_TRUE(settings.shell_op("event.emit", {{"event", "from-page"}, {"payload", {1, 2}}}).ok);
  EXPECT_EQ(main.next_event("from-page"), nlohmann::json({1, 2}));
  EXPECT_TRUE(main.shell_op("event.emitTo", {{"target", "settings"}, {"event", "to-settings"}}).ok);
  EXPECT_EQ(settings.next_event("to-settings"), nullptr);
}

TEST_F(ShellTest, KeptEventMeetsALatePage) {
  ASSERT_TRUE(shell_->emit_to("updater", "dropped", "1").ok());
  ASSERT_TRUE(shell_->emit_to("updater", "update-check", R"({"silent":false})", true).ok());
  auto& updater = page("updater");
  auto frames = [&] {
    (void)updater.next_window_state();
    return updater.next_event("update-check");
  }();
  EXPECT_EQ(frames, nlohmann::json({{"silent", false}}));
  ASSERT_TRUE(shell_->emit("marker", "null").ok());
  (void)updater.next_event("marker");
  for (const auto& frame : updater.pending_frames()) EXPECT_NE(frame.value("event", ""), "dropped");
}

TEST_F(ShellTest, ShellOperationsFollowThePermissions) {
  auto& main = page();
  (void)main.next_window_state();
  struct Case {
    std::string op;
    nlohmann::json args;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"app.name", {}, true, R"("Brelvo")"},
      {"app.version", {}, true, R"("1.2.3")"},
      {"window.title", {}, true, R"("Brelvo")"},
      {"process.exit", {}, false, "process.exit not allowed on window main"},
      {"window.show", {}, false, "window.show not allowed on window main"},
      {"updater.check", {}, false, "Software updates are not configured"},
      {"menu.new", {}, false, "menu.new is not supported by this shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto answer = main.shell_op(c.op, c.args.is_null() ? nlohmann::json::object() : c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST_F(ShellTest, WindowOperationsChangeTheCallersRecord) {
  auto& main = page();
  auto& settings = page("settings");
  (void)main.next_window_state();
  (void)settings.next_window_state();

  EXPECT_EQ(main.shell_op("window.setTitle", {{"title", "Brelvo — capture"}}).text, "null");
  EXPECT_EQ(main.next_window_state()["title"], "Brelvo — capture");
  EXPECT_EQ(main.shell_op("window.setTheme", {{"theme", "dark"}}).text, "null");
  EXPECT_EQ(main.next_window_state()["theme"], "dark");
  EXPECT_EQ(main.shell_op("window.setTheme", {{"theme", nullptr}}).text, "null");
  EXPECT_EQ(main.next_window_state()["theme"], nullptr);
  EXPECT_EQ(main.shell_op("window.setBackgroundColor", {{"color", "#101010"}}).text, "null");
  EXPECT_EQ(main.next_window_state()["background"], "#101010");
  EXPECT_EQ(main.shell_op("window.hide").text, "null");
  EXPECT_EQ(main.next_window_state()["visible"], false);
  EXPECT_EQ(main.shell_op("window.isVisible").text, "false");
  EXPECT_FALSE(shell_->window("main")->visible);
  // Full screen as the front reports it, of the calling window only, and
  // pushed to no page.
  EXPECT_EQ(main.shell_op("window.isFullscreen").text, "false");
  ASSERT_TRUE(shell_->set_fullscreen("main", true).ok());
  EXPECT_EQ(main.shell_op("window.isFullscreen").text, "true");
  EXPECT_EQ(settings.shell_op("window.isFullscreen").text, "false");
  ASSERT_TRUE(shell_->set_fullscreen("main", false).ok());
  EXPECT_EQ(main.shell_op("window.isFullscreen").text, "false");
  EXPECT_FALSE(shell_->set_fullscreen("nowhere", true).ok());
  for (const auto& frame : main.pending_frames()) EXPECT_NE(frame.value("t", ""), "window");
  EXPECT_EQ(shell_->window("main")->title, "Brelvo — capture");
  EXPECT_TRUE(shell_->window("settings")->title == "Settings");

  // process.relaunch answers first, then asks the application to relaunch.
  EXPECT_EQ(settings.shell_op("process.relaunch").text, "null");
  ASSERT_TRUE(seen_.wait([&] { return !seen_.exits.empty(); }, "the relaunch request"));
  EXPECT_EQ(seen_.exits, std::vector<bool>{true});
  for (const auto& frame : settings.pending_frames()) EXPECT_NE(frame.value("t", ""), "window");
}

TEST_F(ShellTest, ShellMethodsDriveTheWindowModel) {
  auto& main = page();
  auto& settings = page("settings");
  (void)main.next_window_state();
  (void)settings.next_window_state();

  ASSERT_TRUE(shell_->show("settings").ok());
  EXPECT_EQ(settings.next_window_state()["visible"], true);
  ASSERT_TRUE(shell_->set_focus("settings").ok());
  EXPECT_EQ(main.next_window_state()["focused"], false);
  EXPECT_EQ(settings.next_window_state()["focused"], true);
  ASSERT_TRUE(shell_->minimize("main").ok());
  EXPECT_EQ(main.next_window_state()["minimized"], true);
  ASSERT_TRUE(shell_->unminimize("main").ok());
  EXPECT_EQ(main.next_window_state()["minimized"], false);
  ASSERT_TRUE(shell_->set_title("main", "Other").ok());
  EXPECT_EQ(main.next_window_state()["title"], "Other");
  ASSERT_TRUE(shell_->set_appearance("main", "NSAppearanceNameDarkAqua").ok());
  EXPECT_EQ(main.next_window_state()["appearance"], "NSAppearanceNameDarkAqua");
  ASSERT_TRUE(shell_->hide("settings").ok());
  EXPECT_EQ(settings.next_window_state()["visible"], false);

  struct Case {
    std::string name;
    Result<> result;
  };
  const std::vector<Case> unknown = {
      {"show", shell_->show("nope")},
      {"hide", shell_->hide("nope")},
      {"minimize", shell_->minimize("nope")},
      {"unminimize", shell_->unminimize("nope")},
      {"set_focus", shell_->set_focus("nope")},
      {"set_title", shell_->set_title("nope", "x")},
      {"set_appearance", shell_->set_appearance("nope", std::nullopt)},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error(), "Window unavailable");
  }
  EXPECT_FALSE(shell_->window("nope").has_value());
  std::set<std::string> labels;
  for (const auto& r : shell_->windows()) labels.insert(r.label);
  EXPECT_EQ(labels, (std::set<std::string>{"main", "settings", "updater"}));
}

TEST_F(ShellTest, StopClosesPagesAndDropsLateAnswers) {
  auto& main = page();
  auto& settings = page("settings");
  (void)main.start_invoke("hold");
  ASSERT_TRUE(seen_.wait([&] { return seen_.held.size() == 1; }, "the held call"));
  shell_->stop();
  EXPECT_TRUE(main.wait_closed());
  EXPECT_TRUE(settings.wait_closed());
  std::lock_guard lock(seen_.mutex);
  seen_.held[0].ok("null");  // nowhere to go: dropped
  EXPECT_TRUE(shell_->emit("after-stop", "null").ok());
  EXPECT_TRUE(shell_->show("settings").ok());
}

}  // namespace
}  // namespace brelvo::shell
