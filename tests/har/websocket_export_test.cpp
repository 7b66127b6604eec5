// The WebSocket message export: exact file bytes, path checks, the
// temporary sibling, and failures, against a real store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "har/websocket_export.h"
#include "platform/file_write.h"
#include "support/websocket_test_store.h"

namespace brelvo::har {
namespace {

namespace fs = std::filesystem;

model::WebSocketMessage msg(const std::string& id, std::int64_t started, std::string payload) {
  model::WebSocketMessage m;
  m.id = id;
  m.flow_id = "flow-ws";
  m.direction = "client_to_server";
  m.kind = "Text";
  m.started_at = started;
  m.size = payload.size();
  m.payload = std::move(payload);
  return m;
}

class WsExportTest : public brelvo::testing::ws::WsStoreFixture {
 protected:
  void SetUp() override {
    WsStoreFixture::SetUp();
    ASSERT_TRUE(store().add_flow(flow("flow-ws")).ok());
  }
};

TEST_F(WsExportTest, FileBytes) {
  model::WebSocketMessage a = msg("m1", 1700000000100, "say \"hi\"\n\tcaf\xC3\xA9\x01");
  model::WebSocketMessage b = msg("m2", 1700000000200, "AP8=");
  b.direction = "server_to_client";
  b.kind = "Binary";
  b.size = 1048577;
  b.payload_encoding = "base64";
  b.compressed = true;
  b.truncated = true;
  ASSERT_TRUE(store().add_websocket_messages({a, b}).ok());

  const fs::path target = dir() / "capture.json";
  auto result = export_ws_messages(store(), "  " + target.string() + " \n", "flow-ws");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->exported, 2u);
  EXPECT_EQ(result->path, target.string());
  EXPECT_EQ(result->body(), R"({"exported":2,"path":")" + target.string() + R"("})");

  auto bytes = platform::read_file(target);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes,
            "{\n"
            "  \"flow\": {\n"
            "    \"method\": \"GET\",\n"
            "    \"host\": \"example.com\",\n"
            "    \"path\": \"/socket\",\n"
            "    \"startedAt\": 1700000000000\n"
            "  },\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"direction\": \"client_to_server\",\n"
            "      \"kind\": \"Text\",\n"
            "      \"startedAt\": 1700000000100,\n"
            "      \"size\": 16,\n"
            "      \"payloadEncoding\": \"text\",\n"
            "      \"compressed\": false,\n"
            "      \"payload\": \"say \\\"hi\\\"\\n\\tcaf\xC3\xA9\\u0001\",\n"
            "      \"truncated\": false\n"
            "    },\n"
            "    {\n"
            "      \"direction\": \"server_to_client\",\n"
            "      \"kind\": \"Binary\",\n"
            "      \"startedAt\": 1700000000200,\n"
            "      \"size\": 1048577,\n"
            "      \"payloadEncoding\": \"base64\",\n"
            "      \"compressed\": true,\n"
            "      \"payload\": \"AP8=\",\n"
            "      \"truncated\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_FALSE(fs::exists(dir() / "capture.json.tmp"));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second export replaces the file.
  ASSERT_TRUE(store().add_websocket_message(msg("m3", 1700000000300, "third")).ok());
  result = export_ws_messages(store(), target.string(), "flow-ws");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->exported, 3u);
  EXPECT_NE(platform::read_file(target)->find("third"), std::string::npos);
}

TEST_F(WsExportTest, Failures) {
  ASSERT_TRUE(store().add_flow(flow("flow-plain", 1700000000005)).ok());
  ASSERT_TRUE(store().add_websocket_message(msg("m1", 1, "x")).ok());
  struct Case {
    std::string path;
    std::string flow_id;
    std::string error;
  };
  const std::string missing_dir = (dir() / "no-such-dir" / "out.txt").string();
  const Case cases[] = {
      {"   ", "flow-ws", "Export path is required"},
      {"capture.json", "flow-ws", "Export path must be an absolute file path"},
      {(dir() / "a.json").string(), "nope", "flow nope not found"},
      {(dir() / "a.json").string(), "flow-plain",
       "No WebSocket messages to export for flow flow-plain"},
      // The path is named once.
      {missing_dir, "flow-ws",
       "Cannot write " + (dir() / "no-such-dir" / "out.json.tmp").string() +
           ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = export_ws_messages(store(), c.path, c.flow_id);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir() / "a.json"));

  // The temporary file is never written through a link planted in its place.
  const fs::path elsewhere = dir() / "elsewhere";
  fs::create_symlink(elsewhere, dir() / "linked.json.tmp");
  auto linked = export_ws_messages(store(), (dir() / "linked.json").string(), "flow-ws");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(),
            "Cannot write " + (dir() / "linked.json.tmp").string() + ": it is a symbolic link");
  EXPECT_FALSE(fs::exists(elsewhere));

  // A rename that cannot happen leaves the complete temporary file.
  fs::create_directory(dir() / "taken");
  fs::create_directory(dir() / "taken" / "inner");
  auto blocked = export_ws_messages(store(), (dir() / "taken").string(), "flow-ws");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Cannot finalize " + (dir() / "taken").string() + ": ", 0), 0u)
      << blocked.error();
  EXPECT_TRUE(fs::exists(dir() / "taken.json.tmp"));

  // Nothing but a regular file is replaced: not a FIFO, not a link.
  const fs::path fifo = dir() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto to_fifo = export_ws_messages(store(), fifo.string(), "flow-ws");
  ASSERT_FALSE(to_fifo.ok());
  EXPECT_EQ(to_fifo.error(), "Cannot finalize " + fifo.string() + ": it is not a regular file");
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  const fs::path link = dir() / "link.json";
  fs::create_symlink(elsewhere, link);
  auto to_link = export_ws_messages(store(), link.string(), "flow-ws");
  ASSERT_FALSE(to_link.ok());
  EXPECT_EQ(to_link.error(), "Cannot finalize " + link.string() + ": it is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST(WsExportPaths, TemporarySibling) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"/x/capture.json", "/x/capture.json.tmp"}, {"/x/capture.txt", "/x/capture.json.tmp"},
      {"/x/capture", "/x/capture.json.tmp"},      {"/x/a.b.c", "/x/a.b.json.tmp"},
      {"/x/.hidden", "/x/.hidden.json.tmp"},      {"/x/dir/", "/x/dir.json.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(ws_export::temporary_path(c.target), c.temp);
  }
}

}  // namespace
}  // namespace brelvo::har
