// The dispatcher as the page sees it: names looked up exactly, arguments
// read in table order with the JSON reader's texts, task commands answered
// from the runtime, and the bodies of other parts reachable by name.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "command_harness.h"

namespace brelvo::app {
namespace {

using nlohmann::json;
using testing::CallResult;
using testing::CommandHarness;

std::string arg_error(const std::string& key, const std::string& command,
                      const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

std::string missing(const std::string& key, const std::string& command) {
  return arg_error(key, command, "command " + command + " missing required key " + key);
}

const json kRule = {{"id", "r1"},       {"name", "Block"},          {"kind", "block"},
                    {"pattern", "a.b"}, {"target", "example.test"}, {"enabled", true}};

TEST(CommandDispatch, ArgumentErrorsNameTheKeyTheCommandAndTheCause) {
  CommandHarness harness;
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"get_flow", json::object(), missing("id", "get_flow")},
      {"get_flow",
       {{"id", 5}},
       arg_error("id", "get_flow", "invalid type: integer `5`, expected a string")},
      {"get_flow",
       {{"id", -1}},
       arg_error("id", "get_flow", "invalid type: integer `-1`, expected a string")},
      {"get_flow",
       {{"id", 2.5}},
       arg_error("id", "get_flow", "invalid type: floating point `2.5`, expected a string")},
      {"get_flow",
       {{"id", true}},
       arg_error("id", "get_flow", "invalid type: boolean `true`, expected a string")},
      {"get_flow",
       {{"id", nullptr}},
       arg_error("id", "get_flow", "invalid type: null, expected a string")},
      {"get_flow",
       {{"id", json::array()}},
       arg_error("id", "get_flow", "invalid type: sequence, expected a string")},
      {"get_flow",
       {{"id", json::object()}},
       arg_error("id", "get_flow", "invalid type: map, expected a string")},
      {"set_passthrough",
       {{"enabled", "yes"}, {"domains", json::array()}},
       arg_error("enabled", "set_passthrough", "invalid type: string \"yes\", expected a boolean")},
      {"set_passthrough",
       {{"enabled", true}, {"domains", "a.test"}},
       arg_error("domains", "set_passthrough",
                 "invalid type: string \"a.test\", expected a sequence")},
      {"set_passthrough",
       {{"enabled", true}, {"domains", {"a.test", 1}}},
       arg_error("domains", "set_passthrough", "invalid type: integer `1`, expected a string")},
      // The first key in table order decides.
      {"set_passthrough", {{"domains", 1}}, missing("enabled", "set_passthrough")},
      {"set_flow_meta", {{"flag", 5}}, missing("id", "set_flow_meta")},
      {"set_flow_meta",
       {{"id", "f"}, {"flag", 5}},
       arg_error("flag", "set_flow_meta", "invalid type: integer `5`, expected a string")},
      {"set_flow_meta", {{"id", "f"}, {"flag", nullptr}}, missing("comment", "set_flow_meta")},
      {"start_proxy", json::object(), missing("port", "start_proxy")},
      {"start_proxy",
       {{"port", 70000}},
       arg_error("port", "start_proxy", "invalid value: integer `70000`, expected u16")},
      {"start_proxy",
       {{"port", -1}},
       arg_error("port", "start_proxy", "invalid value: integer `-1`, expected u16")},
      {"start_proxy",
       {{"port", "8080"}},
       arg_error("port", "start_proxy", "invalid type: string \"8080\", expected u16")},
      {"diagnostic_log_tail",
       {{"limit", -1}},
       arg_error("limit", "diagnostic_log_tail", "invalid value: integer `-1`, expected u64")},
      {"diagnostic_log_tail",
       {{"limit", 1.5}},
       arg_error("limit", "diagnostic_log_tail",
                 "invalid type: floating point `1.5`, expected u64")},
      {"send_telemetry_event",
       {{"apiKey", "k"}, {"distinctId", "d"}, {"event", "e"}, {"properties", json::array()}},
       arg_error("properties", "send_telemetry_event", "invalid type: sequence, expected a map")},
      {"send_telemetry_event",
       {{"apiKey", "k"}, {"distinctId", "d"}, {"event", "e"}, {"properties", "p"}},
       arg_error("properties", "send_telemetry_event",
                 "invalid type: string \"p\", expected a map")},
      {"send_telemetry_event",
       {{"apiKey", "k"}, {"event", "e"}},
       missing("distinctId", "send_telemetry_event")},
      {"save_rule",
       {{"rule", "r1"}},
       arg_error("rule", "save_rule", "invalid type: string \"r1\", expected struct Rule")},
      {"save_rule",
       {{"rule", {{"id", "r1"}}}},
       arg_error("rule", "save_rule", "missing field `name`")},
      {"set_no_caching_config",
       {{"cfg", 1}},
       arg_error("cfg", "set_no_caching_config",
                 "invalid type: integer `1`, expected struct NoCachingConfig")},
      {"compose_request",
       {{"request", 1}},
       arg_error("request", "compose_request",
                 "invalid type: integer `1`, expected struct ComposeRequest")},
      {"compose_request",
       {{"request", {{"method", "GET"}, {"headers", json::array()}}}},
       arg_error("request", "compose_request", "missing field `url`")},
      {"apply_breakpoint",
       {{"id", "bp"}, {"edit", "x"}},
       arg_error("edit", "apply_breakpoint",
                 "invalid type: string \"x\", expected struct BreakpointEdit")},
      {"sync_window_appearance",
       {{"theme", 1}},
       arg_error("theme", "sync_window_appearance",
                 "invalid type: integer `1`, expected a string")},
      {"set_auto_system_proxy",
       {{"enabled", "true"}},
       arg_error("enabled", "set_auto_system_proxy",
                 "invalid type: string \"true\", expected a boolean")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const CallResult result = harness.call(c.command, c.args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.error);
  }
}

TEST(CommandDispatch, ABytesPayloadFailsTheFirstKey) {
  CommandHarness harness;
  struct Case {
    const char* command;
    const char* key;
  };
  const Case cases[] = {{"get_flow", "id"},
                        {"set_flow_meta", "id"},
                        {"repeat_flow", "id"},
                        {"set_passthrough", "enabled"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CallResult result = harness.call_with_bytes(c.command);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text,
              arg_error(c.key, c.command,
                        std::string("command ") + c.command + " expected a value for key " + c.key +
                            " but the IPC call used a bytes payload"));
  }
  // A command without arguments reads nothing and runs.
  EXPECT_TRUE(harness.call_with_bytes("list_rules").ok);
}

TEST(CommandDispatch, NamesAreMatchedExactly) {
  CommandHarness harness;
  for (const char* name :
       {"Get_flow", "GET_FLOW", "get_flow ", " get_flow", "getFlow", "", "nope", "get_flow\n"}) {
    SCOPED_TRACE(name);
    const CallResult result = harness.call(name, {{"id", "x"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "Command " + std::string(name) + " not found");
  }
  // Unknown keys are ignored; an unknown id is no error.
  const CallResult known = harness.call("get_flow", {{"id", "x"}, {"extra", {1, 2}}});
  EXPECT_TRUE(known.ok) << known.text;
  EXPECT_EQ(known.text, "null");
}

TEST(CommandDispatch, RecordsAreReadAsObjectsAndAsArrays) {
  CommandHarness harness;
  const json as_array = {"r2", "Map", "map_local", "c.d", "/tmp/x", false};
  for (const json& rule : {kRule, as_array}) {
    SCOPED_TRACE(rule.dump());
    const CallResult saved = harness.call("save_rule", {{"rule", rule}});
    EXPECT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
  }
  const json listed = harness.value("list_rules");
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], kRule);
  EXPECT_EQ(listed[1], (json{{"id", "r2"},
                             {"name", "Map"},
                             {"kind", "map_local"},
                             {"pattern", "c.d"},
                             {"target", "/tmp/x"},
                             {"enabled", false}}));

  const json cfg = {true, "only", {"a.test"}};
  EXPECT_EQ(harness.call("set_no_caching_config", {{"cfg", cfg}}).text, "null");
  EXPECT_EQ(harness.value("get_no_caching_config"),
            (json{{"enabled", true}, {"mode", "only"}, {"domains", {"a.test"}}}));
}

// The bodies of other parts are reached by name and answered; their
// behaviour is tested where they live.
TEST(CommandDispatch, BodiesKeptElsewhereAreWired) {
  CommandHarness harness;
  const json status = harness.value("proxy_status");
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status.at("running"), false);
  EXPECT_EQ(status.at("host"), "0.0.0.0");

  EXPECT_FALSE(harness.call("open_aux_window", {{"label", "nope"}}).ok);
  EXPECT_FALSE(harness.call("enable_system_proxy").ok);
  EXPECT_FALSE(harness
                   .call("send_telemetry_event", {{"apiKey", ""},
                                                  {"distinctId", "x"},
                                                  {"event", "app_started"},
                                                  {"properties", json::object()}})
                   .ok);
  EXPECT_FALSE(harness.call("fetch_update_changelog").ok);

  const CallResult repeat = harness.call("repeat_flow", {{"id", "missing"}});
  EXPECT_FALSE(repeat.ok);
  EXPECT_EQ(repeat.text, "flow not found");
}

}  // namespace
}  // namespace brelvo::app
