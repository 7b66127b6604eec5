// HAR export against a real store: the streamed layout byte for byte, the
// temporary file, the export of chosen flows, every error text, and the
// entry built from a flow.
#include "har/export.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "har/import.h"
#include "har_test_support.h"
#include "platform/base64.h"

namespace brelvo::har::testing {
namespace {

constexpr std::string_view kHeader =
    "{\n  \"log\": {\n    \"version\": \"1.2\",\n    \"creator\": {\n      \"name\": \"Brelvo\",\n"
    "      \"version\": \"0.1.48\"\n    },\n    \"entries\": [";
constexpr std::string_view kFooter =
    "\n    ],\n    \"comment\": \"Exported by Brelvo. WebSocket entries contain the handshake "
    "only; "
    "message frames are not represented in HAR.\"\n  }\n}";

std::string entry_text(const model::Flow& flow) {
  std::string out;
  write_entry(out, entry_from_flow(flow));
  return out;
}

Result<Har> read_file_as_har(const fs::path& path) {
  auto value = model::json::parse(read_bytes(path));
  if (!value) return Error{value.error()};
  return read_har(*value);
}

TEST_F(HarTest, EmptyExportIsHeaderAndFooterAndReplacesTheTarget) {
  EXPECT_EQ(kHeader.size(), 125u);
  EXPECT_EQ(kFooter.size(), 139u);
  EXPECT_EQ(stream_header(), kHeader);
  EXPECT_EQ(stream_footer(), kFooter);
  EXPECT_EQ(kLogComment.size(), 108u);
  EXPECT_EQ(kWebSocketComment.size(), 89u);

  const fs::path target = file("out.har");
  write_bytes(target, "an older export, longer than the new one ...............................");
  auto exported = export_file(target.string(), "", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(*exported, (HarExport{0, 0, target.string()}));
  EXPECT_EQ(exported->body(), R"({"exported":0,"websocket":0,"path":")" + target.string() + "\"}");
  EXPECT_EQ(read_bytes(target), std::string(kHeader) + std::string(kFooter));
  EXPECT_FALSE(fs::exists(file("out.har.tmp")));
  // It holds cookies and credentials: its owner's alone, whatever the umask.
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto har = read_file_as_har(target);
  ASSERT_TRUE(har.ok()) << har.error();
  EXPECT_TRUE(har->log.entries.empty());
  EXPECT_EQ(har->log.comment, std::string(kLogComment));

  // A query that matches nothing gives the same bytes.
  ASSERT_TRUE(store().add_flow(make_flow("a", 1000)).ok());
  exported = export_file(target.string(), "host:nowhere.test", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->exported, 0u);
  EXPECT_EQ(read_bytes(target), std::string(kHeader) + std::string(kFooter));
}

TEST_F(HarTest, StreamedEntriesAreNewestFirstWithSeparators) {
  model::Flow older = make_flow("older", 1000);
  model::Flow newer = make_flow("newer", 2000);
  newer.websocket = true;
  newer.scheme = "wss";
  model::Flow other = make_flow("other", 3000);
  other.host = "other.test";
  for (const auto* flow : {&older, &newer, &other}) ASSERT_TRUE(store().add_flow(*flow).ok());

  const fs::path target = file("two.har");
  auto exported = export_file(target.string(), "host:api.example", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(*exported, (HarExport{2, 1, target.string()}));
  const std::string text = read_bytes(target);
  EXPECT_EQ(text, std::string(kHeader) + entry_text(newer) + ",\n" + entry_text(older) +
                      std::string(kFooter));
  EXPECT_NE(text.find("\"entries\": [{\n  \"startedDateTime\": \"1970-01-01T00:00:02.000Z\","),
            std::string::npos);
  EXPECT_NE(text.find("\n},\n{\n  \"startedDateTime\""), std::string::npos);
  EXPECT_NE(text.find("\n}\n    ],\n"), std::string::npos);

  auto har = read_file_as_har(target);
  ASSERT_TRUE(har.ok()) << har.error();
  ASSERT_EQ(har->log.entries.size(), 2u);
  EXPECT_EQ(har->log.entries[0].request.url, "wss://api.example.com/items/newer");
  EXPECT_EQ(har->log.entries[1].request.url, "https://api.example.com/items/older");

  // Every flow, a page boundary included: 1203 entries, newest first.
  std::vector<model::Flow> bulk;
  for (int i = 0; i < 1200; ++i) bulk.push_back(make_flow("bulk" + std::to_string(i), 5000 + i));
  ASSERT_TRUE(store().add_flows(bulk).ok());
  exported = export_file(target.string(), "", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->exported, 1203u);
  har = read_file_as_har(target);
  ASSERT_TRUE(har.ok()) << har.error();
  ASSERT_EQ(har->log.entries.size(), 1203u);
  EXPECT_EQ(har->log.entries[0].brelvo->started_at, 6199);
  EXPECT_EQ(har->log.entries[1202].brelvo->started_at, 1000);
}

TEST_F(HarTest, ExportErrorTexts) {
  ASSERT_TRUE(store().add_flow(make_flow("a", 1000)).ok());
  const std::string invalid = store::Store::check_export_query("status:abc").error();
  ASSERT_TRUE(invalid.starts_with("Invalid query: \"status:abc\": ")) << invalid;
  struct Case {
    std::string path;
    std::string query;
    std::string error;
  };
  const std::string missing_dir = file("missing").string();
  const Case cases[] = {
      {"", "", "Export path is required"},
      {" \t\u3000", "", "Export path is required"},
      {"relative/out.har", "status:abc", "Export path must be an absolute file path"},
      {"~/out.har", "", "Export path must be an absolute file path"},
      {file("x.har").string(), "status:abc", invalid},
      {missing_dir + "/out.har", "",
       "Cannot create " + missing_dir + "/out.har.tmp: No such file or directory (os error 2)"},
      {missing_dir + "/out.json", "",
       "Cannot create " + missing_dir + "/out.har.tmp: No such file or directory (os error 2)"},
      {missing_dir + "/out", "",
       "Cannot create " + missing_dir + "/out.har.tmp: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.query);
    auto exported = export_file(c.path, c.query, store());
    ASSERT_FALSE(exported.ok());
    EXPECT_EQ(exported.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(file("x.har")));
  EXPECT_FALSE(fs::exists(file("x.har.tmp")));

  // A path with white space around it is trimmed.
  auto exported = export_file("  " + file("trim.har").string() + "\n", "", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->path, file("trim.har").string());
  EXPECT_TRUE(fs::exists(file("trim.har")));

  // The renaming step fails on a target that is a non-empty directory; the
  // temporary file then stays.
  fs::create_directories(file("dir.har") / "inside");
  exported = export_file(file("dir.har").string(), "", store());
  ASSERT_FALSE(exported.ok());
  EXPECT_TRUE(exported.error().starts_with("Cannot finalize " + file("dir.har").string() + ": "))
      << exported.error();
  EXPECT_TRUE(fs::exists(file("dir.har.tmp")));
}

TEST_F(HarTest, ExportsReplaceOnlyRegularFilesAndAreTheOwnersAlone) {
  ASSERT_TRUE(store().add_flow(make_flow("a", 1000)).ok());
  const fs::path victim = file("victim.txt");
  write_bytes(victim, "precious");
  enum class Kind { fifo, link, directory };
  const struct {
    const char* name;
    Kind kind;
  } targets[] = {{"fifo", Kind::fifo}, {"link", Kind::link}, {"empty directory", Kind::directory}};
  for (const auto& t : targets) {
    for (const bool streamed : {true, false}) {
      SCOPED_TRACE(std::string(t.name) + (streamed ? " streamed" : " chosen flows"));
      const fs::path target =
          file(std::string("odd-") + t.name + (streamed ? "-s" : "-c") + ".har");
      switch (t.kind) {
        case Kind::fifo:
          ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
          break;
        case Kind::link:
          fs::create_symlink(victim, target);
          break;
        case Kind::directory:
          fs::create_directory(target);
          break;
      }
      // A FIFO would block a writer that opened it: the test would hang.
      auto exported = streamed ? export_file(target.string(), "", store())
                               : export_ids_file(target.string(), {"a"}, store());
      ASSERT_FALSE(exported.ok());
      const std::string reason =
          t.kind == Kind::link ? "it is a symbolic link" : "it is not a regular file";
      EXPECT_EQ(exported.error(), (streamed ? "Cannot finalize " : "Cannot write ") +
                                      target.string() + ": " + reason);
      struct stat st;
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(t.kind == Kind::fifo   ? S_ISFIFO(st.st_mode)
                  : t.kind == Kind::link ? S_ISLNK(st.st_mode)
                                         : S_ISDIR(st.st_mode));
      EXPECT_EQ(read_bytes(victim), "precious");
    }
  }

  // A regular file of another mode is replaced by one of the owner's alone.
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed" : "chosen flows");
    const fs::path target = file(streamed ? "open-s.har" : "open-c.har");
    write_bytes(target, "an older export");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    auto exported = streamed ? export_file(target.string(), "", store())
                             : export_ids_file(target.string(), {"a"}, store());
    ASSERT_TRUE(exported.ok()) << exported.error();
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(read_bytes(target).starts_with("{")) << read_bytes(target);
  }
}

TEST_F(HarTest, TemporaryFileIsCreatedAfreshNeverThroughALink) {
  ASSERT_TRUE(store().add_flow(make_flow("a", 1000)).ok());
  const fs::path target = file("safe.har");
  const fs::path temp = file("safe.har.tmp");
  const fs::path victim = file("victim.txt");
  write_bytes(target, "previous export");
  write_bytes(victim, "precious");

  // A symbolic link at the temporary name is refused, whatever it points to.
  fs::create_symlink(victim, temp);
  auto exported = export_file(target.string(), "", store());
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), "Cannot create " + temp.string() + ": it is a symbolic link");
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_EQ(read_bytes(target), "previous export");
  EXPECT_TRUE(fs::is_symlink(temp));

  // A dangling link is refused too (it would otherwise create its target).
  fs::remove(temp);
  fs::create_symlink(file("created-through-link"), temp);
  exported = export_file(target.string(), "", store());
  ASSERT_FALSE(exported.ok());
  EXPECT_FALSE(fs::exists(file("created-through-link")));

  // A stale regular file of that name (a crashed export) is replaced.
  fs::remove(temp);
  write_bytes(temp, std::string(100000, 'x'));
  fs::permissions(temp, fs::perms::owner_read);
  exported = export_file(target.string(), "", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(read_bytes(target).starts_with(std::string(kHeader) + "{\n"));
}

TEST_F(HarTest, ScanErrorsRemoveTheTemporaryFileAndKeepTheTarget) {
  ASSERT_TRUE(store().add_flow(make_flow("a", 1000)).ok());
  exec_sql(db_path(), "INSERT INTO flows VALUES('bad','{\"id\":5}',500)");
  const fs::path target = file("scan.har");
  write_bytes(target, "previous");
  auto exported = export_file(target.string(), "", store());
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error(), model::Flow::deserialize("{\"id\":5}").error());
  EXPECT_EQ(read_bytes(target), "previous");
  EXPECT_FALSE(fs::exists(file("scan.har.tmp")));
}

// A write that fails part way (here: the file size limit) ends the export
// with the I/O error, removes the temporary file and keeps the target. Run in
// a child process, since the limit applies to the whole process.
TEST_F(HarTest, FailedEntryWriteIsReportedAndCleanedUp) {
  model::Flow big = make_flow("big", 1000);
  big.response_body.assign(600000, 'b');
  ASSERT_TRUE(store().add_flow(big).ok());
  const fs::path target = file("limited.har");
  write_bytes(target, "previous");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto exported = export_file(target.string(), "", store());
    const std::string text = exported.ok() ? std::string("ok") : exported.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(text, "Cannot encode HAR: File too large (os error 27)");
  EXPECT_EQ(read_bytes(target), "previous");
  EXPECT_FALSE(fs::exists(file("limited.har.tmp")));
}

TEST_F(HarTest, ChosenFlowsInRequestOrder) {
  model::Flow a = make_flow("a", 1000);
  model::Flow b = make_flow("b", 2000);
  b.websocket = true;
  ASSERT_TRUE(store().add_flow(a).ok());
  ASSERT_TRUE(store().add_flow(b).ok());

  const fs::path target = file("chosen.har");
  write_bytes(target, std::string(50000, 'z'));  // written over in place
  auto exported = export_ids_file(target.string(), {"a", "b", "missing", "a"}, store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(*exported, (HarExport{3, 1, target.string()}));

  Har expected;
  expected.log.creator = HarCreator{"Brelvo", "0.1.48"};
  expected.log.comment = std::string(kLogComment);
  expected.log.entries = {entry_from_flow(a), entry_from_flow(b), entry_from_flow(a)};
  std::string text;
  write_har(text, expected);
  EXPECT_EQ(read_bytes(target), text);

  struct Case {
    std::string path;
    std::vector<std::string> ids;
    std::string error;
  };
  const Case cases[] = {
      {"", {}, "Export path is required"},
      {"out.har", {"a"}, "Export path must be an absolute file path"},
      {target.string(), {}, "No flows selected for export"},
      {target.string(), {"x", "y"}, "None of the selected flows exist"},
      {file("no/such/dir.har").string(),
       {"a"},
       "Cannot write " + file("no/such/dir.har").string() +
           ": No such file or directory (os error 2)"},
      // A device is never written to, whatever it would do with the bytes.
      {"/dev/full", {"a"}, "Cannot write /dev/full: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto failed = export_ids_file(c.path, c.ids, store());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
  }
}

TEST(EntryFromFlow, UrlsAndQueryStrings) {
  struct Case {
    const char* scheme;
    std::uint16_t port;
    const char* url;
  };
  const Case cases[] = {
      {"https", 443, "https://h.test/a?x=1&y=a+b"},
      {"https", 8443, "https://h.test:8443/a?x=1&y=a+b"},
      {"HTTPS", 443, "HTTPS://h.test:443/a?x=1&y=a+b"},
      {"http", 80, "http://h.test/a?x=1&y=a+b"},
      {"http", 443, "http://h.test:443/a?x=1&y=a+b"},
      {"ws", 80, "ws://h.test/a?x=1&y=a+b"},
      {"wss", 443, "wss://h.test/a?x=1&y=a+b"},
      {"wss", 80, "wss://h.test:80/a?x=1&y=a+b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    model::Flow flow;
    flow.scheme = c.scheme;
    flow.host = "h.test";
    flow.port = c.port;
    flow.path = "/a?x=1&y=a+b";
    const HarEntry entry = entry_from_flow(flow);
    EXPECT_EQ(entry.request.url, c.url);
    EXPECT_EQ(entry.request.query_string, (std::vector<HarNameValue>{{"x", "1"}, {"y", "a b"}}));
  }
  model::Flow no_query;
  no_query.scheme = "http";
  no_query.host = "h";
  no_query.port = 80;
  no_query.path = "/";
  EXPECT_TRUE(entry_from_flow(no_query).request.query_string.empty());
  no_query.host = "bad host";  // does not parse as a URL
  no_query.path = "/?a=1";
  EXPECT_TRUE(entry_from_flow(no_query).request.query_string.empty());
}

TEST(EntryFromFlow, BodiesAndPostData) {
  model::Flow flow;
  flow.method = "GET";
  flow.scheme = "https";
  flow.host = "h";
  flow.port = 443;
  flow.path = "/";
  HarEntry entry = entry_from_flow(flow);
  EXPECT_FALSE(entry.request.post_data);
  EXPECT_EQ(entry.request.body_size, 0);
  EXPECT_FALSE(entry.response.content.text);
  EXPECT_FALSE(entry.response.content.encoding);

  // A Content-Type without a body still gives postData, without text.
  flow.request_headers = {{"content-TYPE", "application/json"}, {"Content-Type", "text/plain"}};
  entry = entry_from_flow(flow);
  ASSERT_TRUE(entry.request.post_data);
  EXPECT_EQ(*entry.request.post_data, (HarPostData{"application/json", {}, {}, {}}));
  std::string out;
  write_entry(out, entry);
  EXPECT_NE(out.find("\"mimeType\": \"application/json\",\n      \"text\": null,\n      "
                     "\"params\": []"),
            std::string::npos);

  // Text bodies; binary bodies as base64 with their decoded length.
  flow.request_headers.clear();
  flow.request_body = "héllo";
  const std::string binary("\xFF\xFE\x00\x01", 4);
  flow.response_body_base64 = platform::base64::encode(binary);
  flow.response_headers = {
      {"Content-Type", "application/octet-stream"}, {"Location", "/next"}, {"location", "/other"}};
  entry = entry_from_flow(flow);
  ASSERT_TRUE(entry.request.post_data);
  EXPECT_EQ(*entry.request.post_data, (HarPostData{"", "héllo", {}, {}}));
  EXPECT_EQ(entry.request.body_size, 6);
  EXPECT_EQ(entry.response.content.text, flow.response_body_base64);
  EXPECT_EQ(entry.response.content.encoding, "base64");
  EXPECT_EQ(entry.response.content.size, 4);
  EXPECT_EQ(entry.response.body_size, 4);
  EXPECT_EQ(entry.response.content.mime_type, "application/octet-stream");
  EXPECT_EQ(entry.response.redirect_url, "/next");

  // A base64 field that does not decode counts as no bytes but keeps its
  // encoding.
  flow.response_body_base64 = "%%%";
  entry = entry_from_flow(flow);
  EXPECT_FALSE(entry.response.content.text);
  EXPECT_EQ(entry.response.content.encoding, "base64");
  EXPECT_EQ(entry.response.content.size, 0);
}

TEST(EntryFromFlow, TimingsCommentsAndMeta) {
  model::Flow flow;
  flow.scheme = "http";
  flow.host = "h";
  flow.port = 80;
  flow.path = "/";
  flow.started_at = -1;
  flow.request_size = 10;
  flow.response_size = 20;
  HarEntry entry = entry_from_flow(flow);
  EXPECT_EQ(entry.started_date_time, "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(entry.time, -1.0);
  EXPECT_EQ(entry.timings, HarTimings{});
  EXPECT_EQ(entry.response.status, 0);
  EXPECT_EQ(entry.request.headers_size, -1);
  EXPECT_EQ(entry.response.headers_size, -1);
  EXPECT_EQ(entry.request.http_version, "HTTP/1.1");
  EXPECT_FALSE(entry.comment);
  EXPECT_EQ(entry.cache.type, model::json::Type::Object);
  EXPECT_EQ(entry.brelvo, (BrelvoMeta{-1, {}, 10, 20, "live", {}, {}}));

  flow.duration_ms = 153;
  flow.status = 502;
  flow.error = "upstream-connect-refused: no";
  flow.timing = model::Timing{std::nullopt, 3, 4, 40, 5};
  entry = entry_from_flow(flow);
  EXPECT_EQ(entry.time, 153.0);
  EXPECT_EQ(entry.timings, (HarTimings{-1, -1, 3, -1, 40, 5, 4}));
  EXPECT_EQ(entry.comment, "Error: upstream-connect-refused: no");
  EXPECT_EQ(entry.brelvo->error, flow.error);
  EXPECT_EQ(entry.brelvo->duration_ms, 153);

  flow.websocket = true;
  entry = entry_from_flow(flow);
  EXPECT_EQ(entry.comment, std::string(kWebSocketComment) + " Error: " + *flow.error);
  EXPECT_EQ(entry.brelvo->websocket, true);
  flow.error.reset();
  EXPECT_EQ(entry_from_flow(flow).comment, std::string(kWebSocketComment));

  // Sizes beyond the signed range are written as the largest signed value.
  flow.response_size = ~std::uint64_t{0};
  EXPECT_EQ(entry_from_flow(flow).brelvo->response_size, INT64_MAX);
}

}  // namespace
}  // namespace brelvo::har::testing
