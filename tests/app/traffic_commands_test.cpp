// The traffic commands end to end against a real store: flow listing,
// flags and deletion, clearing and compaction with their diagnostic
// records, and HAR files written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_harness.h"
#include "model/flow.h"
#include "model/records.h"
#include "store/store.h"

namespace brelvo::app {
namespace {

using nlohmann::json;
using testing::CallResult;
using testing::CommandHarness;

model::Flow stored_flow(const std::string& id, std::int64_t started) {
  model::Flow flow;
  flow.id = id;
  flow.method = "POST";
  flow.scheme = "http";
  flow.host = "api.example.test";
  flow.port = 80;
  flow.path = "/items";
  flow.status = 201;
  flow.started_at = started;
  flow.request_headers = {{"content-type", "application/json"}};
  flow.response_headers = {{"content-type", "application/json"}};
  flow.request_body = "{\"name\":\"a\"}";
  flow.response_body = "{\"id\":1}";
  return flow;
}

void add(CommandHarness& harness, const model::Flow& flow) {
  auto added = harness.store().add_flow(flow);
  ASSERT_TRUE(added.ok()) << added.error();
}

// The last record of the diagnostic log.
json last_record(CommandHarness& harness) {
  const json records = harness.value("diagnostic_log_tail", {{"limit", 1}});
  if (!records.is_array() || records.empty()) return nullptr;
  return records.back();
}

TEST(TrafficCommands, ListsReadsAndDeletesFlows) {
  CommandHarness harness;
  const model::Flow first = stored_flow("f1", 1700000000000);
  const model::Flow second = stored_flow("f2", 1700000001000);
  add(harness, first);
  add(harness, second);

  const json list = harness.value("list_flows", {{"query", ""}});
  ASSERT_EQ(list.at("flows").size(), 2u);
  EXPECT_EQ(list.at("flows")[0].at("id"), "f2");
  EXPECT_EQ(list.at("flows")[0].at("requestBody"), first.request_body);

  const json summaries = harness.value("list_flow_summaries", {{"query", "method:POST bogus:"}});
  ASSERT_EQ(summaries.at("flows").size(), 2u);
  EXPECT_EQ(summaries.at("flows")[0].at("requestBody"), "");
  EXPECT_EQ(summaries.at("flows")[0].at("responseBody"), "");
  EXPECT_EQ(summaries.at("errors"),
            harness.value("list_flows", {{"query", "method:POST bogus:"}}).at("errors"));

  const CallResult got = harness.call("get_flow", {{"id", "f1"}});
  ASSERT_TRUE(got.ok) << got.text;
  auto stored = harness.store().flow_by_id("f1");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  // The page's client reads the reply as JSON, so compare values.
  EXPECT_EQ(nlohmann::json::parse(got.text), nlohmann::json::parse((*stored)->to_json()));

  EXPECT_EQ(harness.call("delete_flow", {{"id", "f1"}}).text, "null");
  EXPECT_EQ(harness.call("get_flow", {{"id", "f1"}}).text, "null");
  const CallResult again = harness.call("delete_flow", {{"id", "f1"}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, "flow f1 not found");

  EXPECT_EQ(harness.value("list_websocket_messages", {{"flowId", "f2"}}), json::array());
  EXPECT_EQ(harness.value("list_client_apps", {{"ids", {"conn-1", "conn-2"}}}), json::object());
  EXPECT_EQ(harness.value("list_client_apps", {{"ids", json::array()}}), json::object());
  const CallResult sse = harness.call("parse_sse", {{"flowId", "missing"}});
  EXPECT_FALSE(sse.ok);
  EXPECT_EQ(sse.text, "flow not found");
}

TEST(TrafficCommands, SetFlowMetaChecksTheFlag) {
  CommandHarness harness;
  add(harness, stored_flow("f1", 1700000000000));
  struct Case {
    json args;
    bool ok;
    std::string error;                // when not ok
    std::optional<std::string> flag;  // stored afterwards
  };
  const std::string unknown_red =
      "unknown flag \"Red\"; expected one of red, orange, yellow, green, blue, purple, gray";
  const Case cases[] = {
      {{{"id", "f1"}, {"flag", " red "}, {"comment", " note "}}, true, "", "red"},
      {{{"id", "f1"}, {"flag", "gray"}, {"comment", ""}}, true, "", "gray"},
      {{{"id", "f1"}, {"flag", "   "}, {"comment", ""}}, true, "", std::nullopt},
      {{{"id", "f1"}, {"flag", "blue"}, {"comment", ""}}, true, "", "blue"},
      {{{"id", "f1"}, {"flag", nullptr}, {"comment", ""}}, true, "", std::nullopt},
      {{{"id", "f1"}, {"flag", "green"}, {"comment", ""}}, true, "", "green"},
      {{{"id", "f1"}, {"comment", ""}}, true, "", std::nullopt},
      {{{"id", "f1"}, {"flag", "purple"}, {"comment", ""}}, true, "", "purple"},
      // Refused flags change nothing.
      {{{"id", "f1"}, {"flag", "Red"}, {"comment", "x"}}, false, unknown_red, "purple"},
      {{{"id", "f1"}, {"flag", " pink\t"}, {"comment", "x"}},
       false,
       "unknown flag \"pink\"; expected one of red, orange, yellow, green, blue, purple, gray",
       "purple"},
      {{{"id", "nope"}, {"flag", "red"}, {"comment", ""}}, false, "flow nope not found", "purple"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const CallResult result = harness.call("set_flow_meta", c.args);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.ok ? "null" : c.error);
    auto stored = harness.store().flow_by_id("f1");
    ASSERT_TRUE(stored.ok() && stored->has_value());
    EXPECT_EQ((*stored)->flag, c.flag);
  }
  auto stored = harness.store().flow_by_id("f1");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->comment, "");
}

TEST(TrafficCommands, ClearFlowsKeepsRulesAndRecordsTheSizes) {
  CommandHarness harness;
  add(harness, stored_flow("f1", 1700000000000));
  model::WebSocketMessage message;
  message.id = "m1";
  message.flow_id = "f1";
  message.direction = "client_to_server";
  message.kind = "Text";
  message.payload = "hi";
  ASSERT_TRUE(harness.store().add_websocket_message(message).ok());
  const model::Rule rule{"r1", "Block", "block", "a.test", "", true};
  ASSERT_TRUE(harness.store().save_rule(rule).ok());

  const CallResult cleared = harness.call("clear_flows");
  ASSERT_TRUE(cleared.ok) << cleared.text;
  EXPECT_EQ(cleared.text, "null");
  EXPECT_EQ(harness.value("list_flows", {{"query", ""}}).at("flows"), json::array());
  EXPECT_EQ(harness.value("list_websocket_messages", {{"flowId", "f1"}}), json::array());
  const json rules = harness.value("list_rules");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].at("id"), "r1");

  const json record = last_record(harness);
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record.at("component"), "database");
  EXPECT_EQ(record.at("event"), "traffic-cleared");
  EXPECT_EQ(record.at("level"), "info");
  EXPECT_EQ(record.at("message"), "Captured traffic cleared");
  const json& fields = record.at("fields");
  EXPECT_EQ(fields.at("compacted"), false);
  EXPECT_EQ(fields.at("reclaimedBytes"), 0);
  EXPECT_EQ(fields.at("beforeBytes"), fields.at("afterBytes"));
  EXPECT_GT(fields.at("beforeBytes").get<std::uint64_t>(), 0u);
}

TEST(TrafficCommands, ClearFlowsCompactsWhenEnoughSpaceIsFreed) {
  CommandHarness harness;
  // About 20 MiB of bodies: more than 16 MiB and most pages free afterwards.
  std::vector<model::Flow> flows;
  for (int i = 0; i < 20; ++i) {
    model::Flow flow = stored_flow("big" + std::to_string(i), 1700000000000 + i);
    flow.response_body = std::string(1024 * 1024, static_cast<char>('a' + i));
    flows.push_back(std::move(flow));
  }
  ASSERT_TRUE(harness.store().add_flows(flows).ok());

  ASSERT_EQ(harness.call("clear_flows").text, "null");
  const json record = last_record(harness);
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record.at("event"), "traffic-cleared");
  const json& fields = record.at("fields");
  EXPECT_EQ(fields.at("compacted"), true);
  const auto before = fields.at("beforeBytes").get<std::uint64_t>();
  const auto after = fields.at("afterBytes").get<std::uint64_t>();
  EXPECT_LT(after, before);
  EXPECT_EQ(fields.at("reclaimedBytes").get<std::uint64_t>(), before - after);
  EXPECT_EQ(harness.value("database_stats").at("fileBytes"), after);
}

TEST(TrafficCommands, CompactDatabaseAnswersTheStatisticsAfter) {
  CommandHarness harness;
  for (int i = 0; i < 50; ++i)
    add(harness, stored_flow("f" + std::to_string(i), 1700000000000 + i));
  ASSERT_TRUE(harness.call("clear_flows").ok);

  const CallResult compacted = harness.call("compact_database");
  ASSERT_TRUE(compacted.ok) << compacted.text;
  const CallResult stats = harness.call("database_stats");
  ASSERT_TRUE(stats.ok) << stats.text;
  EXPECT_EQ(compacted.text, stats.text);
  const json after = json::parse(stats.text);
  EXPECT_EQ(after.at("fileBytes"),
            after.at("pageSize").get<std::uint64_t>() * after.at("pageCount").get<std::uint64_t>());

  const json record = last_record(harness);
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record.at("event"), "compacted");
  EXPECT_EQ(record.at("message"), "Database storage optimized");
  const json& fields = record.at("fields");
  EXPECT_EQ(fields.at("afterBytes"), after.at("fileBytes"));
  const auto before = fields.at("beforeBytes").get<std::uint64_t>();
  const auto after_bytes = fields.at("afterBytes").get<std::uint64_t>();
  EXPECT_EQ(fields.at("reclaimedBytes").get<std::uint64_t>(),
            after_bytes < before ? before - after_bytes : 0u);
  EXPECT_FALSE(fields.contains("compacted"));
}

TEST(TrafficCommands, HarFilesRoundTrip) {
  CommandHarness harness;
  add(harness, stored_flow("f1", 1700000000000));
  add(harness, stored_flow("f2", 1700000001000));
  const std::string all = (harness.base() / "all.har").string();
  const std::string chosen = (harness.base() / "chosen.har").string();

  EXPECT_EQ(harness.value("export_har", {{"path", all}, {"query", ""}}),
            (json{{"exported", 2}, {"websocket", 0}, {"path", all}}));
  EXPECT_EQ(harness.value("export_har_ids", {{"path", chosen}, {"ids", {"f2", "missing"}}}),
            (json{{"exported", 1}, {"websocket", 0}, {"path", chosen}}));

  const json imported = harness.value("import_har", {{"path", all}});
  EXPECT_EQ(imported.at("imported"), 2);
  EXPECT_EQ(imported.at("skipped"), 0);
  const json flows = harness.value("list_flows", {{"query", ""}}).at("flows");
  ASSERT_EQ(flows.size(), 4u);
  int from_import = 0;
  for (const json& flow : flows) {
    if (flow.at("origin") == "import") {
      ++from_import;
      EXPECT_EQ(flow.at("path"), "/items");
      EXPECT_EQ(flow.at("responseBody"), "{\"id\":1}");
    }
  }
  EXPECT_EQ(from_import, 2);

  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case failures[] = {
      {"import_har", {{"path", "relative.har"}}, "Import path must be an absolute file path"},
      {"export_har", {{"path", " "}, {"query", ""}}, "Export path is required"},
      {"export_har_ids",
       {{"path", chosen}, {"ids", json::array()}},
       "No flows selected for export"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.command);
    const CallResult result = harness.call(c.command, c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.error);
  }
}

}  // namespace
}  // namespace brelvo::app
