#pragma once
// Shared pieces of the HAR tests: a real store in a private data directory
// (found through BRELVO_DATA_DIR), a scratch directory for HAR files, and
// small file and flow helpers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/flow.h"
#include "store/store.h"

namespace brelvo::har::testing {

namespace fs = std::filesystem;

class HarTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brelvo-har-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    files_ = base_ / "files";
    fs::create_directories(files_);
    ::setenv("BRELVO_DATA_DIR", (base_ / "data").c_str(), 1);
    auto opened = store::Store::open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    store_ = opened.value();
  }
  void TearDown() override {
    store_.reset();
    ::unsetenv("BRELVO_DATA_DIR");
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  store::Store& store() { return *store_; }
  fs::path db_path() const { return base_ / "data" / "brelvo" / "brelvo.db"; }
  // A path for HAR files of the test.
  fs::path file(const std::string& name) const { return files_ / name; }

  // Every stored flow, newest first.
  std::vector<model::Flow> stored() {
    auto list = store_->flows("");
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? list->flows : std::vector<model::Flow>{};
  }

  fs::path base_;
  fs::path files_;
  std::shared_ptr<store::Store> store_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs SQL on the database file beside the store's own connection.
inline void exec_sql(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "?");
  sqlite3_free(message);
  sqlite3_close(db);
}

inline model::Flow make_flow(const std::string& id, std::int64_t started) {
  model::Flow flow;
  flow.id = id;
  flow.method = "GET";
  flow.scheme = "https";
  flow.host = "api.example.com";
  flow.port = 443;
  flow.path = "/items/" + id;
  flow.status = 200;
  flow.started_at = started;
  flow.duration_ms = 12;
  flow.request_headers = {{"Accept", "*/*"}};
  flow.response_headers = {{"Content-Type", "text/plain"}};
  flow.response_body = "body of " + id;
  flow.response_size = flow.response_body.size();
  return flow;
}

}  // namespace brelvo::har::testing
