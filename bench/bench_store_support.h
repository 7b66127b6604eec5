#pragma once
// Store fixtures for the benchmarks: databases of synthetic flows in a
// private temporary directory that is removed when the program ends. Nothing
// is written outside it.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "model/flow.h"
#include "store/store.h"

namespace brelvo::bench {

namespace fs = std::filesystem;

// Body sizes of the synthetic traffic.
enum class Bodies {
  Kib,    // 1 KiB responses, as in the load figures
  Mixed,  // 70% 1.5 KB, 25% 6 KB, 5% 40 KB
};

inline model::Flow synthetic_flow(int i, Bodies bodies) {
  model::Flow flow;
  flow.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  flow.method = i % 4 ? "GET" : "POST";
  flow.scheme = "https";
  flow.host = i % 9 ? "api.example.com" : "cdn.example.net";
  flow.port = 443;
  flow.path = "/v1/items/" + std::to_string(i) + "?page=2";
  flow.status = static_cast<std::uint16_t>(i % 13 ? 200 : 404);
  flow.started_at = 1700000000000 + static_cast<std::int64_t>(i) * 7;
  flow.duration_ms = i % 300;
  flow.request_size = 180;
  flow.request_headers = {
      {"Host", flow.host}, {"Accept", "application/json"}, {"User-Agent", "bench/1.0"}};
  flow.response_headers = {{"Content-Type", "application/json"},
                           {"Cache-Control", "no-store"},
                           {"Content-Length", "1024"}};
  std::size_t body = 1024;
  if (bodies == Bodies::Mixed) body = i % 20 == 0 ? 40000 : (i % 4 == 1 ? 6000 : 1500);
  flow.response_body.assign(body, static_cast<char>('a' + i % 26));
  flow.response_size = body;
  flow.timing = model::Timing{0, 1, 2, 3, 1};
  flow.connection_id = "6f1d2b4e-1c7a-4e33-9f0b-2a3c4d5e6f70";
  return flow;
}

// One temporary directory for the whole program.
class TempRoot {
 public:
  static TempRoot& get() {
    static TempRoot root;
    return root;
  }
  const fs::path& path() const { return path_; }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "brelvo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  fs::path path_;
};

// Opens a store whose base directory is `<temp>/<name>`.
inline std::shared_ptr<store::Store> open_store(const std::string& name) {
  fs::path base = TempRoot::get().path() / name;
  fs::create_directories(base);
  auto store = store::Store::open(base / "brelvo" / "brelvo.db");
  if (!store.ok()) {
    std::fprintf(stderr, "open store: %s\n", store.error().c_str());
    std::abort();
  }
  return store.value();
}

// Adds `count` synthetic flows to the store database at `db_path`, in one
// transaction.
inline void plant_flows(const fs::path& db_path, int count, Bodies bodies) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO flows VALUES(?1,?2,?3)", -1, &stmt, nullptr);
  for (int i = 0; i < count; ++i) {
    auto flow = synthetic_flow(i, bodies);
    std::string json;
    flow.serialize(json);
    sqlite3_bind_text(stmt, 1, flow.id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, flow.started_at);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// A store holding `count` synthetic flows, built once per (count, bodies)
// and planted in one transaction.
inline std::shared_ptr<store::Store> filled_store(int count, Bodies bodies) {
  TempRoot::get();  // made first, so removed last: after these stores closed
  static std::map<std::pair<int, Bodies>, std::shared_ptr<store::Store>> stores;
  auto& store = stores[{count, bodies}];
  if (store) return store;
  std::string name =
      "filled-" + std::to_string(count) + (bodies == Bodies::Kib ? "-kib" : "-mixed");
  store = open_store(name);
  plant_flows(TempRoot::get().path() / name / "brelvo" / "brelvo.db", count, bodies);
  return store;
}

}  // namespace brelvo::bench
