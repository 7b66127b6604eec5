#include "app/diagnostic_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/without_account.h"

namespace brelvo::app::diagnostic_log {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using brelvo::testing::read_bytes;
using brelvo::testing::write_bytes;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// `size` bytes of JSON lines, each line tagged with `tag`.
std::string filler(std::size_t size, const std::string& tag) {
  std::string out;
  const std::string line =
      "{\"tag\":\"" + tag + "\"," + "\"pad\":\"" + std::string(100, 'x') + "\"}\n";
  while (out.size() + line.size() <= size) out += line;
  out += std::string(size - out.size(), '\n');  // blank lines fill the rest
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every test gets its own data directory; the process-wide writer follows it
// because the log path is computed afresh for each record.
class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_env_.emplace("BRELVO_DATA_DIR", temp_.path().string());
    init();
  }
  void TearDown() override { data_env_.reset(); }

  fs::path logs() const { return temp_.path() / "brelvo" / "logs"; }
  fs::path current() const { return logs() / "brelvo.jsonl"; }
  std::vector<std::string> current_lines() const { return lines_of(read_bytes(current())); }

  brelvo::testing::TempDir temp_;
  std::optional<brelvo::testing::ScopedEnv> data_env_;
};

TEST_F(DiagnosticLogTest, RecordsAreCompactSortedLinesInPrivateFiles) {
  event("error", "proxy", "listener-stopped", "Proxy listener stopped unexpectedly",
        {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "x"}}}});
  event("info", "app", "exit", "Brelvo is exiting");
  event("info", "app", "bad-bytes", "caf\xC3 \xFF", json(nullptr));

  const auto lines = current_lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::regex startup(
      R"(\{"component":"app","event":"startup","fields":\{"version":"0\.1\.48"\},"level":"info","message":"Brelvo started","timestampMs":\d{13}\})");
  EXPECT_TRUE(std::regex_match(lines[0], startup)) << lines[0];
  const std::regex stopped(
      R"(\{"component":"proxy","event":"listener-stopped","fields":\{"alpha":\{"a":"x","b":true\},"zeta":1\},"level":"error","message":"Proxy listener stopped unexpectedly","timestampMs":\d+\})");
  EXPECT_TRUE(std::regex_match(lines[1], stopped)) << lines[1];
  EXPECT_NE(lines[2].find(R"("fields":{},"level":"info","message":"Brelvo is exiting")"),
            std::string::npos)
      << lines[2];
  // Bytes that are not UTF-8 are replaced, never dropped with the record.
  EXPECT_NE(lines[3].find("\"message\":\"caf\xEF\xBF\xBD \xEF\xBF\xBD\""), std::string::npos)
      << lines[3];
  EXPECT_NE(lines[3].find("\"fields\":{}"), std::string::npos);

  EXPECT_EQ(mode_of(temp_.path() / "brelvo"), 0700u);
  EXPECT_EQ(mode_of(logs()), 0700u);
  EXPECT_EQ(mode_of(current()), 0600u);
}

TEST_F(DiagnosticLogTest, RotatesAtThresholdOnly) {
  // One byte short of the threshold: appended.
  write_bytes(current(), filler(kMaxFileBytes - 1, "cur"));
  event("info", "app", "below", "m");
  EXPECT_FALSE(fs::exists(logs() / "brelvo.jsonl.1"));
  EXPECT_GT(fs::file_size(current()), kMaxFileBytes);

  // At or above the threshold: rotated, the record starts a new file.
  write_bytes(current(), filler(kMaxFileBytes, "cur"));
  event("info", "app", "at", "m");
  ASSERT_EQ(fs::file_size(logs() / "brelvo.jsonl.1"), kMaxFileBytes);
  EXPECT_EQ(read_bytes(logs() / "brelvo.jsonl.1"), filler(kMaxFileBytes, "cur"));
  auto lines = current_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["event"], "at");
  EXPECT_EQ(mode_of(current()), 0600u);
}

TEST_F(DiagnosticLogTest, RotationShiftsFilesAndDropsTheOldest) {
  write_bytes(current(), filler(kMaxFileBytes, "cur"));
  for (int n = 1; n <= 4; ++n)
    write_bytes(logs() / ("brelvo.jsonl." + std::to_string(n)),
                "{\"old\":" + std::to_string(n) + "}\n");
  event("info", "app", "rotated", "m");

  EXPECT_EQ(read_bytes(logs() / "brelvo.jsonl.1"), filler(kMaxFileBytes, "cur"));
  EXPECT_EQ(read_bytes(logs() / "brelvo.jsonl.2"), "{\"old\":1}\n");
  EXPECT_EQ(read_bytes(logs() / "brelvo.jsonl.3"), "{\"old\":2}\n");
  EXPECT_EQ(read_bytes(logs() / "brelvo.jsonl.4"), "{\"old\":3}\n");
  EXPECT_FALSE(fs::exists(logs() / "brelvo.jsonl.5"));
  EXPECT_EQ(current_lines().size(), 1u);
  auto s = status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->file_count, 5u);
}

// The user deletes or moves the current file while the application runs:
// the next record goes to a fresh brelvo.jsonl, not into the lost file.
TEST_F(DiagnosticLogTest, ReopensWhenCurrentFileIsDeletedOrReplaced) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> act;
  } cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"moved away", [](const fs::path& p) { fs::rename(p, p.parent_path() / "kept.jsonl"); }},
      {"replaced",
       [](const fs::path& p) {
         fs::remove(p);
         write_bytes(p, "{\"other\":1}\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    event("info", "app", "before", "m");
    c.act(current());
    event("info", "app", "after", "m");
    auto records = tail(1000);
    ASSERT_TRUE(records.ok()) << records.error();
    ASSERT_FALSE(records->empty());
    EXPECT_EQ(records->back()["event"], "after");
    for (const json& r : *records) EXPECT_NE(r.value("event", ""), "before");
  }
  EXPECT_EQ(lines_of(read_bytes(current())).front(), "{\"other\":1}");
}

TEST_F(DiagnosticLogTest, TailLimitsAndSkipsLinesThatAreNotJson) {
  std::string text;
  for (int i = 0; i < 1005; ++i) text += "{\"n\":" + std::to_string(i) + "}\n";
  text +=
      "not json\n"
      "\n"
      "{\"bad\":\"\xFF\"}\n"   // not UTF-8
      "{\"a\":1} {\"b\":2}\n"  // two values
      "  42 \r\n"              // a number, CRLF
      "{\"cut\":";             // last line without its line feed, not JSON
  write_bytes(current(), text);

  const struct {
    std::uint64_t limit;
    std::size_t count;
    int first;  // value of "n" in the first record, -1 when it is the number
  } cases[] = {{0, 1, -1}, {1, 1, -1}, {3, 3, 1003}, {5000, 1000, 6}, {1000, 1000, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto records = tail(c.limit);
    ASSERT_TRUE(records.ok()) << records.error();
    ASSERT_EQ(records->size(), c.count);
    EXPECT_EQ(records->back(), json(42));
    if (c.first >= 0) {
      EXPECT_EQ(records->front()["n"], c.first);
    }
  }
}

TEST_F(DiagnosticLogTest, TailNeverReadsRotatedFilesAndToleratesMissingFile) {
  write_bytes(logs() / "brelvo.jsonl.1", "{\"rotated\":true}\n");
  fs::remove(current());
  auto records = tail(200);
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_TRUE(records->empty());

  brelvo::testing::ScopedEnv nowhere("BRELVO_DATA_DIR", (temp_.path() / "nowhere").string());
  records = tail(200);
  ASSERT_TRUE(records.ok()) << records.error();
  EXPECT_TRUE(records->empty());
}

TEST_F(DiagnosticLogTest, StatusCountsLogFilesOnly) {
  write_bytes(current(), "12345");
  write_bytes(logs() / "brelvo.jsonl.old", "123");
  write_bytes(logs() / "other.txt", "1234567");
  fs::create_symlink("/etc/passwd", logs() / "brelvo.jsonl.link");
  const std::uint64_t link_size = fs::read_symlink(logs() / "brelvo.jsonl.link").string().size();

  auto s = status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->file_count, 3u);
  EXPECT_EQ(s->total_bytes, 5u + 3u + link_size);
  EXPECT_EQ(s->body(), "{\"directory\":\"" + logs().string() + "\",\"currentFile\":\"" +
                           current().string() +
                           "\",\"totalBytes\":" + std::to_string(8 + link_size) +
                           ",\"fileCount\":3,\"retentionFiles\":5,\"maxFileBytes\":5242880}");
}

TEST_F(DiagnosticLogTest, StatusCreatesMissingDirectory) {
  const fs::path base = temp_.path() / "fresh";
  brelvo::testing::ScopedEnv fresh("BRELVO_DATA_DIR", base.string());
  auto s = status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->file_count, 0u);
  EXPECT_EQ(s->total_bytes, 0u);
  EXPECT_EQ(s->directory, (base / "brelvo" / "logs").string());
  EXPECT_EQ(mode_of(base / "brelvo" / "logs"), 0700u);
}

TEST_F(DiagnosticLogTest, UnknownDataDirectory) {
  // With HOME unset the account's home would serve: only an account without
  // one leaves no data directory, so the calls run as such an account.
  brelvo::testing::ScopedEnv data("BRELVO_DATA_DIR", std::nullopt);
  brelvo::testing::ScopedEnv home("HOME", std::nullopt);
  brelvo::testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  auto seen = brelvo::testing::run_without_account([] {
    auto s = status();
    auto t = tail(1);
    auto c = clear();
    event("info", "app", "dropped", "m");
    return (s ? std::string("status ok") : s.error()) + "|" +
           (t ? std::string("tail ok") : t.error()) + "|" +
           (c ? std::string("clear ok") : c.error());
  });
  if (!seen) GTEST_SKIP() << "cannot run a process as a user id without an account here";
  const std::string want = "Unable to determine the application data directory";
  EXPECT_EQ(*seen, want + "|" + want + "|" + want);
}

TEST_F(DiagnosticLogTest, ClearDeletesLogFilesAndStartsWithClearedRecord) {
  event("info", "app", "old", "m");
  for (const char* name : {"brelvo.jsonl.1", "brelvo.jsonl.4", "brelvo.jsonl.tmp"})
    write_bytes(logs() / name, "x\n");
  write_bytes(logs() / "keep.txt", "x\n");

  ASSERT_TRUE(clear().ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(logs())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brelvo.jsonl", "keep.txt"}));
  auto lines = current_lines();
  ASSERT_EQ(lines.size(), 1u);
  json record = json::parse(lines[0]);
  EXPECT_EQ(record["component"], "diagnostics");
  EXPECT_EQ(record["event"], "logs-cleared");
  EXPECT_EQ(record["message"], "Diagnostic logs cleared");
  EXPECT_EQ(record["fields"], json::object());

  event("info", "app", "next", "m");
  EXPECT_EQ(current_lines().size(), 2u);
}

TEST_F(DiagnosticLogTest, ClearOnMissingDirectoryCreatesIt) {
  const fs::path base = temp_.path() / "fresh";
  brelvo::testing::ScopedEnv fresh("BRELVO_DATA_DIR", base.string());
  ASSERT_TRUE(clear().ok());
  auto lines = lines_of(read_bytes(base / "brelvo" / "logs" / "brelvo.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["event"], "logs-cleared");
}

TEST_F(DiagnosticLogTest, ClearFailureReportsReasonAndNextRecordReopens) {
  fs::create_directories(logs() / "brelvo.jsonl.d" / "inside");
  auto cleared = clear();
  ASSERT_FALSE(cleared.ok());
  EXPECT_NE(cleared.error().find("brelvo.jsonl.d"), std::string::npos) << cleared.error();
  EXPECT_NE(cleared.error().find("(os error 21)"), std::string::npos) << cleared.error();

  fs::remove_all(logs() / "brelvo.jsonl.d");
  event("info", "app", "after-failure", "m");
  auto records = tail(1);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0]["event"], "after-failure");
}

// Many threads log while the file crosses the threshold: every line stays
// whole and no record is lost.
TEST_F(DiagnosticLogTest, ConcurrentWritersAcrossRotation) {
  write_bytes(current(), filler(kMaxFileBytes - 20000, "pre"));
  constexpr int kThreads = 8, kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        event("info", "proxy", "load", "m", {{"thread", t}, {"i", i}});
    });
  for (auto& t : threads) t.join();

  ASSERT_TRUE(fs::exists(logs() / "brelvo.jsonl.1"));
  std::map<int, int> next;  // per thread, the next i expected
  for (const fs::path& p : {logs() / "brelvo.jsonl.1", current()}) {
    for (const std::string& line : lines_of(read_bytes(p))) {
      if (line.empty() || line.starts_with("{\"tag\":\"pre\"")) continue;
      json r = json::parse(line);  // throws on a torn line
      if (!r.contains("fields") || !r["fields"].contains("thread")) continue;
      const int t = r["fields"]["thread"];
      EXPECT_EQ(r["fields"]["i"], next[t]) << "thread " << t;
      ++next[t];
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

// In headless mode init() never runs: records go nowhere and nothing is
// created. Run in a fresh process, where the writer has not been set.
TEST(DiagnosticLogHeadless, DropsRecordsWithoutInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        brelvo::testing::TempDir dir;
        ::setenv("BRELVO_DATA_DIR", dir.path().c_str(), 1);
        event("info", "app", "headless", "m");
        const bool cleared = clear().ok();
        const bool created = fs::exists(dir.path() / "brelvo");
        fs::remove_all(dir.path());
        std::exit(cleared && !created ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brelvo::app::diagnostic_log
