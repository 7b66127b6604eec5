// The traffic list filters up to 2000 flows on every poll: parse once, then
// test each flow.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "filter/filter.h"
#include "model/flow.h"

namespace {

std::vector<brelvo::model::Flow> make_flows() {
  std::vector<brelvo::model::Flow> flows(2000);
  for (std::size_t i = 0; i < flows.size(); ++i) {
    auto& flow = flows[i];
    flow.method = i % 3 ? "GET" : "POST";
    flow.scheme = "https";
    flow.host = i % 7 ? "api.example.com" : "Caf\u00E9.example";
    flow.path = "/v1/items/" + std::to_string(i) + "?page=2&sort=desc";
    flow.status = static_cast<std::uint16_t>(i % 5 ? 200 : 404);
    flow.duration_ms = i;
    flow.response_size = i * 37;
    flow.request_headers = {{"Accept", "*/*"}, {"User-Agent", "bench/1.0"}};
    flow.response_headers = {{"Content-Type", "application/json; charset=utf-8"},
                             {"X-Request-Id", "abc"}};
    flow.response_body = std::string(2048, 'x') + "\"status\":\"ok\"";
  }
  return flows;
}

void run(benchmark::State& state, const char* query) {
  auto flows = make_flows();
  for (auto _ : state) {
    auto parsed = brelvo::filter::parse_query(query);
    std::size_t kept = 0;
    for (const auto& flow : flows) kept += brelvo::filter::matches_all(parsed, flow);
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(flows.size()));
}

void BM_FilterTextAndHost(benchmark::State& state) { run(state, "items host:example -status:4xx"); }
void BM_FilterTypeHeaderTime(benchmark::State& state) {
  run(state, "type:json header:x-request-id=ab time:>100");
}
void BM_FilterBody(benchmark::State& state) { run(state, "body:STATUS\":\"ok"); }
void BM_FilterUnicodeHost(benchmark::State& state) { run(state, "host:caf\u00E9"); }

BENCHMARK(BM_FilterTextAndHost);
BENCHMARK(BM_FilterTypeHeaderTime);
BENCHMARK(BM_FilterBody);
BENCHMARK(BM_FilterUnicodeHost);

}  // namespace
