#pragma once
// Shared pieces of the store tests: a private data directory per test, a raw
// SQLite connection for looking at and planting rows, and record builders.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/flow.h"
#include "model/records.h"
#include "store/store.h"
#include "support/temp_store.h"

namespace brelvo::store::testing {

namespace fs = std::filesystem;

// A raw connection to a database file, separate from the store's; through
// the named VFS when one is given.
class RawDb {
 public:
  explicit RawDb(const fs::path& path, const char* vfs = nullptr) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) !=
        SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    sqlite3_free(message);
  }

  // Runs `sql` with text parameters ?1, ?2, ... bound in order.
  void run(const std::string& sql, const std::vector<std::string>& params) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    for (std::size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }

  // The first column of every row, as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql) {
    auto values = column(sql);
    return values.empty() ? "<no row>" : values.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Each test gets an empty base directory; the store's data lives in
// <base>/brelvo.
class StoreTest : public ::testing::Test {
 public:
  void SetUp() override { temp_.emplace(); }
  void TearDown() override { temp_.reset(); }

  const fs::path& base() const { return temp_->base(); }
  fs::path data_dir() const { return temp_->data_dir(); }
  fs::path db_path() const { return temp_->db_path(); }
  // Opens (or reopens) the store; fails the test on an error.
  Store& open() { return temp_->open(); }
  // Closes the store.
  void close() { temp_->store_.reset(); }
  Store& store() { return *temp_->store_; }

  std::optional<brelvo::testing::TempStore> temp_;
};

inline model::Flow make_flow(const std::string& id, std::int64_t started,
                             const std::string& host = "example.com") {
  model::Flow flow;
  flow.id = id;
  flow.method = "GET";
  flow.scheme = "https";
  flow.host = host;
  flow.port = 443;
  flow.path = "/" + id;
  flow.status = 200;
  flow.started_at = started;
  flow.duration_ms = 12;
  flow.request_headers = {{"Accept", "*/*"}};
  flow.response_headers = {{"Content-Type", "text/plain"}};
  flow.response_body = "body of " + id;
  flow.response_size = flow.response_body.size();
  return flow;
}

inline model::WebSocketMessage make_message(const std::string& id, const std::string& flow_id,
                                            std::int64_t started) {
  model::WebSocketMessage message;
  message.id = id;
  message.flow_id = flow_id;
  message.direction = "client_to_server";
  message.kind = "Text";
  message.started_at = started;
  message.payload = "payload " + id;
  message.size = message.payload.size();
  return message;
}

inline model::Rule make_rule(const std::string& id) {
  return model::Rule{id, "rule " + id, "block", "example.com/*", "", true};
}

inline std::vector<std::string> ids_of(const std::vector<model::Flow>& flows) {
  std::vector<std::string> ids;
  for (const auto& flow : flows) ids.push_back(flow.id);
  return ids;
}

inline std::string json_of(const model::Flow& flow) {
  std::string out;
  flow.serialize(out);
  return out;
}

}  // namespace brelvo::store::testing
