// The traffic list is polled every 500 ms: Store::flows reads the newest 2000
// of all stored flows, decodes and filters them. Measured at 100,000 stored
// flows with a mix of small, medium and large bodies, on the schema as it is
// and with an added index on flows(started) for comparison; the "sql_only"
// cases step through the same query without decoding.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "model/flow.h"
#include "store/store.h"

namespace {
namespace fs = std::filesystem;

constexpr int kFlows = 100000;

brelvo::model::Flow make_flow(int i) {
  brelvo::model::Flow flow;
  flow.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  flow.method = i % 4 ? "GET" : "POST";
  flow.scheme = "https";
  flow.host = i % 9 ? "api.example.com" : "cdn.example.net";
  flow.port = 443;
  flow.path = "/v1/items/" + std::to_string(i) + "?page=2";
  flow.status = static_cast<std::uint16_t>(i % 13 ? 200 : 404);
  flow.started_at = 1700000000000 + i * 7;
  flow.duration_ms = i % 300;
  flow.request_headers = {{"Accept", "application/json"}, {"User-Agent", "bench/1.0"}};
  flow.response_headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  // 70% about 1.5 KB, 25% about 6 KB, 5% about 40 KB.
  std::size_t body = i % 20 == 0 ? 40000 : (i % 4 == 1 ? 6000 : 1500);
  flow.response_body.assign(body, 'a' + i % 26);
  flow.response_size = body;
  return flow;
}

struct Fixture {
  fs::path plain;    // the schema as it is
  fs::path indexed;  // plus an index on flows(started)

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "brelvo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    plain = fs::path(pattern) / "plain";
    indexed = fs::path(pattern) / "indexed";
    fs::create_directories(plain);
    ::setenv("BRELVO_DATA_DIR", plain.c_str(), 1);
    {
      auto store = brelvo::store::Store::open();
      if (!store.ok()) std::abort();
    }
    sqlite3* db = nullptr;
    sqlite3_open((plain / "brelvo" / "brelvo.db").c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO flows VALUES(?1,?2,?3)", -1, &stmt, nullptr);
    for (int i = 0; i < kFlows; ++i) {
      auto flow = make_flow(i);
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
    fs::create_directories(indexed / "brelvo");
    fs::copy_file(plain / "brelvo" / "brelvo.db", indexed / "brelvo" / "brelvo.db");
    sqlite3_open((indexed / "brelvo" / "brelvo.db").c_str(), &db);
    sqlite3_exec(db, "CREATE INDEX flows_started ON flows(started)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(plain.parent_path(), ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void flows(benchmark::State& state, bool indexed, const char* query) {
  const fs::path& base = indexed ? fixture().indexed : fixture().plain;
  ::setenv("BRELVO_DATA_DIR", base.c_str(), 1);
  auto store = brelvo::store::Store::open();
  if (!store.ok()) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto list = store.value()->flows(query);
    benchmark::DoNotOptimize(list);
  }
}

void sql_only(benchmark::State& state, bool indexed) {
  const fs::path& base = indexed ? fixture().indexed : fixture().plain;
  sqlite3* db = nullptr;
  sqlite3_open((base / "brelvo" / "brelvo.db").c_str(), &db);
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rowid, data FROM flows ORDER BY started DESC, rowid DESC LIMIT 2000",
                       -1, &stmt, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) bytes += sqlite3_column_bytes(stmt, 1);
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
}

BENCHMARK_CAPTURE(flows, plain_empty_query, false, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flows, plain_host_query, false, "host:cdn status:2xx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flows, indexed_empty_query, true, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flows, indexed_host_query, true, "host:cdn status:2xx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sql_only, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sql_only, indexed, true)->Unit(benchmark::kMillisecond);

}  // namespace
