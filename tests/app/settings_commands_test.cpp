// Breakpoint, settings, certificate and diagnostic-log commands through the
// dispatcher, against the real queue, store and data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "command_harness.h"
#include "model/records.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace brelvo::app {
namespace {

namespace fs = std::filesystem;
namespace bp = rules::breakpoint;
using nlohmann::json;
using testing::CallResult;
using testing::CommandHarness;

std::string pause_request(bp::BreakpointQueue& queue) {
  bp::BreakpointMessage message;
  message.method = "GET";
  message.url = "http://example.test/a";
  message.headers = {{"accept", "*/*"}};
  const model::Rule rule{"r1", "Pause", "breakpoint", "example.test", "request", true};
  return queue.register_entry("f1", rule, "curl/8", message);
}

TEST(SettingsCommands, BreakpointsUntilTheyAreNoLongerWaiting) {
  CommandHarness harness;
  bp::BreakpointQueue& queue = *harness.desktop_state().state.breakpoints;
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> end;
  };
  const Case cases[] = {
      {"continued",
       [&](const std::string& id) {
         EXPECT_EQ(harness.call("continue_breakpoint", {{"id", id}}).text, "null");
         queue.finish(id);
       }},
      {"aborted",
       [&](const std::string& id) {
         EXPECT_EQ(harness.call("abort_breakpoint", {{"id", id}}).text, "null");
         queue.finish(id);
       }},
      {"released", [&](const std::string&) { queue.release_all(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = pause_request(queue);
    const json listed = harness.value("list_breakpoints");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), id);

    const json edit = {{"url", "http://example.test/b"}, {"method", "post"}};
    EXPECT_EQ(harness.call("apply_breakpoint", {{"id", id}, {"edit", edit}}).text, "null");
    const json as_array = {nullptr, nullptr, nullptr, nullptr, "body"};
    EXPECT_EQ(harness.call("apply_breakpoint", {{"id", id}, {"edit", as_array}}).text, "null");
    const json detail = harness.value("get_breakpoint", {{"id", id}});
    EXPECT_EQ(detail.at("url"), "http://example.test/b");
    EXPECT_EQ(detail.at("method"), "POST");
    EXPECT_EQ(detail.at("body"), "body");
    EXPECT_EQ(detail.at("edited"), true);

    c.end(id);
    const std::string gone = "Breakpoint " + id + " is no longer waiting";
    for (const char* command : {"get_breakpoint", "continue_breakpoint", "abort_breakpoint"}) {
      SCOPED_TRACE(command);
      const CallResult result = harness.call(command, {{"id", id}});
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.text, gone);
    }
    EXPECT_EQ(harness.value("list_breakpoints"), json::array());
  }
}

TEST(SettingsCommands, SettingsReadBackAsStored) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("get_auto_system_proxy").text, "null");
  ASSERT_TRUE(harness.store().set_auto_system_proxy(false).ok());
  EXPECT_EQ(harness.call("get_auto_system_proxy").text, "false");
  ASSERT_TRUE(harness.store().set_auto_system_proxy(true).ok());
  EXPECT_EQ(harness.call("get_auto_system_proxy").text, "true");

  EXPECT_EQ(harness.value("get_passthrough"),
            (json{{"enabled", false}, {"domains", json::array()}}));
  EXPECT_EQ(
      harness.call("set_passthrough", {{"enabled", true}, {"domains", {"a.test", "b.test"}}}).text,
      "null");
  EXPECT_EQ(harness.value("get_passthrough"),
            (json{{"enabled", true}, {"domains", {"a.test", "b.test"}}}));
  EXPECT_TRUE(harness.store().passthrough_for("a.test"));

  EXPECT_EQ(harness.value("get_no_caching_config"),
            (json{{"enabled", false}, {"mode", "all"}, {"domains", json::array()}}));
  const json cfg = {{"enabled", true}, {"mode", "all"}};
  EXPECT_EQ(harness.call("set_no_caching_config", {{"cfg", cfg}}).text, "null");
  EXPECT_TRUE(harness.store().no_caching_for("any.test"));

  EXPECT_EQ(harness.call("delete_rule", {{"id", "never-saved"}}).text, "null");
}

TEST(SettingsCommands, CertificatesLiveInTheDataDirectory) {
  CommandHarness harness;
  const fs::path certificate = harness.base() / "brelvo" / "certificates" / "brelvo-ca.pem";
  const json before = harness.value("certificate_status");
  EXPECT_EQ(before.at("exists"), false);
  EXPECT_EQ(before.at("certificatePath"), certificate.string());

  const json ensured = harness.value("ensure_certificate");
  EXPECT_EQ(ensured.at("exists"), true);
  EXPECT_TRUE(fs::is_regular_file(certificate));

  const fs::path out = harness.base() / "out";
  fs::create_directories(out);
  EXPECT_EQ(harness.value("export_certificate", {{"directory", out.string()}}),
            (out / "brelvo-ca.pem").string());
  EXPECT_TRUE(fs::is_regular_file(out / "brelvo-ca.pem"));

  const CallResult missing =
      harness.call("export_certificate", {{"directory", (harness.base() / "none").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("Export failed: ")) << missing.text;

  const CallResult not_a_file =
      harness.call("import_custom_certificate", {{"path", (harness.base() / "x.pem").string()}});
  EXPECT_FALSE(not_a_file.ok);
  EXPECT_EQ(not_a_file.text, "Certificate file does not exist");
}

TEST(SettingsCommands, DiagnosticLogRoundTrip) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("clear_diagnostic_logs").text, "null");
  const json records = harness.value("diagnostic_log_tail", {{"limit", 10}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("component"), "diagnostics");
  EXPECT_EQ(records[0].at("event"), "logs-cleared");

  ASSERT_TRUE(harness.call("compact_database").ok);
  EXPECT_EQ(harness.value("diagnostic_log_tail", {{"limit", 0}}).at(0).at("event"), "compacted");
  EXPECT_EQ(harness.value("diagnostic_log_tail", {{"limit", 10}}).size(), 2u);

  const json status = harness.value("diagnostic_log_status");
  EXPECT_EQ(status.at("directory"), harness.log_dir().string());
  EXPECT_EQ(status.at("currentFile"), (harness.log_dir() / "brelvo.jsonl").string());
  EXPECT_EQ(status.at("fileCount"), 1);
  EXPECT_EQ(status.at("totalBytes"), fs::file_size(harness.log_dir() / "brelvo.jsonl"));
  EXPECT_EQ(status.at("retentionFiles"), 5);
  EXPECT_EQ(status.at("maxFileBytes"), 5242880);

  if (!fs::exists("/usr/bin/xdg-open")) {
    fs::remove_all(harness.log_dir());
    const CallResult revealed = harness.call("reveal_diagnostic_logs");
    EXPECT_FALSE(revealed.ok);
    EXPECT_EQ(revealed.text, "xdg-open is not installed");
    EXPECT_TRUE(fs::is_directory(harness.log_dir()));
  }
}

// The opener runs as long as it likes (xdg-open may wait for the file
// browser): the command answers once it has started, and only a failure to
// start it is an error.
TEST(SettingsCommands, RevealStartsTheOpenerWithoutWaitingForIt) {
  testing::CommandHarness harness;
  testing::TempDir dir;
  const fs::path opener = dir.path() / "opener";
  // Records its argument, then waits for "release" before it ends.
  testing::write_bytes(
      opener,
      "#!/bin/sh\n"
      "echo \"$1\" > \"$0.arg\"\n"
      "i=0\n"
      "while [ ! -e \"$0.release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
      "echo done > \"$0.ended\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  harness.desktop->file_opener = opener.string();

  const testing::CallResult revealed = harness.call("reveal_diagnostic_logs");
  ASSERT_TRUE(revealed.ok) << revealed.text;
  EXPECT_EQ(revealed.text, "null");
  ASSERT_TRUE(testing::poll_until(
      [&] {
        return testing::read_bytes(dir.path() / "opener.arg") == harness.log_dir().string() + "\n";
      },
      "the opener to get the log directory"));
  EXPECT_FALSE(fs::exists(dir.path() / "opener.ended"));
  testing::write_bytes(dir.path() / "opener.release", "");
  EXPECT_TRUE(testing::poll_until([&] { return fs::exists(dir.path() / "opener.ended"); },
                                  "the opener to end"));

  // An opener that fails once started still counts as started.
  const fs::path failing = dir.path() / "failing";
  testing::write_bytes(failing, "#!/bin/sh\nexit 3\n");
  fs::permissions(failing, fs::perms::owner_all);
  harness.desktop->file_opener = failing.string();
  EXPECT_TRUE(harness.call("reveal_diagnostic_logs").ok);

  struct Case {
    std::string opener;
    std::string error;
  };
  const fs::path not_executable = dir.path() / "not-executable";
  testing::write_bytes(not_executable, "#!/bin/sh\n");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  for (const Case& c : {Case{(dir.path() / "missing").string(), "xdg-open is not installed"},
                        Case{not_executable.string(), "Permission denied (os error 13)"}}) {
    harness.desktop->file_opener = c.opener;
    const testing::CallResult failed = harness.call("reveal_diagnostic_logs");
    EXPECT_FALSE(failed.ok) << c.opener;
    EXPECT_EQ(failed.text, c.error) << c.opener;
  }
}

}  // namespace
}  // namespace brelvo::app
