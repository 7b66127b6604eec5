// HAR export and import against a real store on disk.
//  - ExportByQuery: the streamed export of every stored flow (20,000 flows,
//    about 140 MB of stored flow JSON: 70% small, 25% medium, 5% large
//    bodies, one in ten binary); bytes/s counts the stored JSON walked.
//  - ImportFile: a HAR file of 20,000 entries, typical (bodies of 400 to
//    1000 bytes, 55 MB) or heavy (the export's flows, 170 MB); items/s is
//    flows stored per second, the store's commits included.
//  - ParseAndConvert: the same files parsed and converted, nothing stored.
//  - ImportPhases: where the time of a typical import goes, with the store
//    fed in batches of 256, 1000, 4000 or all flows (one commit per batch).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "har/export.h"
#include "har/import.h"
#include "platform/base64.h"
#include "store/store.h"

namespace {
namespace fs = std::filesystem;
using brelvo::model::Flow;

constexpr int kFlows = 20000;

Flow make_flow(int i, bool small = false) {
  Flow flow;
  flow.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  flow.method = i % 4 ? "GET" : "POST";
  flow.scheme = "https";
  flow.host = i % 9 ? "api.example.com" : "cdn.example.net";
  flow.port = 443;
  flow.path = "/v1/items/" + std::to_string(i) + "?page=2&sort=desc";
  flow.status = static_cast<std::uint16_t>(i % 13 ? 200 : 404);
  flow.started_at = 1700000000000 + i * 7;
  flow.duration_ms = i % 300;
  flow.request_headers = {{"Accept", "application/json"},
                          {"User-Agent", "bench/1.0"},
                          {"Cookie", "session=0123456789abcdef; theme=dark"}};
  flow.response_headers = {{"Content-Type", "application/json"},
                           {"Cache-Control", "no-store"},
                           {"Content-Length", "1500"}};
  if (i % 4 == 0) flow.request_body = R"({"query":"items","page":2,"filters":["a","b"]})";
  const std::size_t size =
      small ? 400 + i % 7 * 100 : (i % 20 == 0 ? 40000 : (i % 4 == 1 ? 8000 : 1500));
  std::string body;
  while (body.size() < size)
    body += R"({"id":)" + std::to_string(body.size()) +
            R"(,"name":"item \"quoted\"","tags":["x","y"]},)";
  if (i % 10 == 3) {
    body[0] = '\xFF';
    flow.response_body_base64 = brelvo::platform::base64::encode(body);
  } else {
    flow.response_body = body;
  }
  flow.response_size = body.size();
  flow.request_size = flow.request_body.size();
  flow.timing = brelvo::model::Timing{1, 5, 9, 40, 3};
  return flow;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<brelvo::store::Store> store;
  std::uint64_t stored_bytes = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "brelvo-har-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    auto opened = brelvo::store::Store::open(dir / "data" / "brelvo" / "brelvo.db");
    if (!opened.ok()) std::abort();
    store = opened.value();
    std::vector<Flow> batch;
    for (int i = 0; i < kFlows; ++i) {
      batch.push_back(make_flow(i));
      stored_bytes += batch.back().to_json().size();
      if (batch.size() == 1000) {
        if (!store->add_flows(batch).ok()) std::abort();
        batch.clear();
      }
    }
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExportByQuery(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.dir / "export.har";
  for (auto _ : state) {
    auto exported = brelvo::har::export_file(target.string(), "", *f.store);
    if (!exported.ok() || exported->exported != kFlows) {
      state.SkipWithError("export failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.stored_bytes));
  state.counters["file_MB"] = static_cast<double>(fs::file_size(target)) / 1e6;
}
BENCHMARK(BM_ExportByQuery)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A HAR file of kFlows entries, written once: heavy (the stored flows of
// the fixture) or typical (bodies of 400 to 1000 bytes).
fs::path har_file(bool small) {
  auto write = [](bool small_bodies) {
    Fixture& f = fixture();
    fs::path p = f.dir / (small_bodies ? "typical.har" : "heavy.har");
    std::ofstream out(p, std::ios::binary);
    out << R"({"log":{"version":"1.2","creator":{"name":"B","version":"1"},"pages":[],"entries":[)";
    for (int i = 0; i < kFlows; ++i) {
      if (i) out << ",\n";
      std::string entry;
      brelvo::har::write_entry(entry, brelvo::har::entry_from_flow(make_flow(i, small_bodies)));
      out << entry;
    }
    out << "]}}";
    return p;
  };
  static fs::path heavy = write(false);
  static fs::path typical = write(true);
  return small ? typical : heavy;
}

void BM_ImportFile(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path path = har_file(state.range(0) != 0);
  for (auto _ : state) {
    auto imported = brelvo::har::import_file(path.string(), *f.store);
    if (!imported.ok() || imported->imported != kFlows) {
      state.SkipWithError("import failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_ImportFile)
    ->ArgName("typical")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_ParseAndConvert(benchmark::State& state) {
  std::ifstream in(har_file(state.range(0) != 0), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    auto parsed = brelvo::har::parse_har_text(text);
    if (!parsed.ok()) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(parsed->flows.data());
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndConvert)
    ->ArgName("typical")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_ImportPhases(benchmark::State& state) {
  const std::size_t kBatch = static_cast<std::size_t>(state.range(0));
  std::ifstream in(har_file(true), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Fixture& f = fixture();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto value = brelvo::model::json::parse(text);
    auto t1 = std::chrono::steady_clock::now();
    auto har = brelvo::har::read_har(*value);
    auto t2 = std::chrono::steady_clock::now();
    value = brelvo::model::json::Value{};
    auto t3 = std::chrono::steady_clock::now();
    auto parsed = brelvo::har::convert(std::move(*har));
    auto t4 = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (auto& flow : parsed.flows) total += flow.to_json().size();  // add_flows encodes again
    auto t5 = std::chrono::steady_clock::now();
    for (std::size_t b = 0; b < parsed.flows.size(); b += kBatch) {
      std::span<const Flow> all(parsed.flows);
      (void)f.store->add_flows(all.subspan(b, std::min<std::size_t>(kBatch, all.size() - b)));
    }
    auto t6 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(total);
    auto ms = [](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    state.counters["parse"] = ms(t0, t1);
    state.counters["read"] = ms(t1, t2);
    state.counters["free"] = ms(t2, t3);
    state.counters["convert"] = ms(t3, t4);
    state.counters["serialize"] = ms(t4, t5);
    state.counters["store"] = ms(t5, t6);
  }
}
BENCHMARK(BM_ImportPhases)
    ->Arg(256)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
}  // namespace
