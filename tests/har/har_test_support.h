#pragma once
// Shared pieces of the HAR tests: a real store in a private data directory, a
// scratch directory for HAR files beside it, and small file and flow helpers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/flow.h"
#include "store/store.h"
#include "support/files.h"
#include "support/temp_store.h"

namespace brelvo::har::testing {

namespace fs = std::filesystem;

using brelvo::testing::read_bytes;
using brelvo::testing::write_bytes;

class HarTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(files_);
    temp_.open();
  }

  store::Store& store() { return *temp_.store_; }
  fs::path db_path() const { return temp_.db_path(); }
  // A path for HAR files of the test.
  fs::path file(const std::string& name) const { return files_ / name; }

  // Every stored flow, newest first.
  std::vector<model::Flow> stored() {
    auto list = store().flows("");
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? list->flows : std::vector<model::Flow>{};
  }

  brelvo::testing::TempStore temp_;
  fs::path files_ = temp_.base() / "files";
};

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
