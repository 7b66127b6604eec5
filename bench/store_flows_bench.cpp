// The traffic list is polled every 500 ms: list_flow_summaries reads the
// newest 2000 of all stored flows, decodes and filters them. Measured at
// 10,000 and 100,000 stored flows, against the plain way (flows() followed
// by flow_summaries()), with and without new flows arriving between polls;
// plus opening one flow and reading the rules, which the proxy does per
// request.
#include <benchmark/benchmark.h>

#include "bench_store_support.h"

namespace {
using brelvo::bench::Bodies;
using brelvo::bench::filled_store;

constexpr auto kMs = benchmark::kMillisecond;

// Arguments: stored flows, 0 = 1 KiB bodies / 1 = mixed bodies.
Bodies bodies_of(const benchmark::State& state) {
  return state.range(1) ? Bodies::Mixed : Bodies::Kib;
}

void BM_FlowsThenSummaries(benchmark::State& state) {
  auto store = filled_store(static_cast<int>(state.range(0)), bodies_of(state));
  for (auto _ : state) {
    auto list = store->flows("");
    auto summaries = brelvo::store::Store::flow_summaries(std::move(list->flows));
    benchmark::DoNotOptimize(summaries.data());
  }
}

// Steady polling of an unchanged table (also what the reply JSON costs).
void BM_ListFlowSummaries(benchmark::State& state) {
  auto store = filled_store(static_cast<int>(state.range(0)), bodies_of(state));
  for (auto _ : state) {
    auto list = store->list_flow_summaries("");
    benchmark::DoNotOptimize(list->flows.data());
  }
}

// A poll that finds nothing to reuse: after set_flow_meta, say, every
// listed row is read and decoded again.
void BM_ListFlowSummariesCold(benchmark::State& state) {
  auto store = filled_store(static_cast<int>(state.range(0)), bodies_of(state));
  const auto id = brelvo::bench::synthetic_flow(0, bodies_of(state)).id;
  for (auto _ : state) {
    state.PauseTiming();
    (void)store->set_flow_meta(id, std::nullopt, "");  // drops what listings kept
    state.ResumeTiming();
    auto list = store->list_flow_summaries("");
    benchmark::DoNotOptimize(list->flows.data());
  }
}

void BM_ListFlowSummariesWithReply(benchmark::State& state) {
  auto store = filled_store(static_cast<int>(state.range(0)), bodies_of(state));
  for (auto _ : state) {
    auto body = store->list_flow_summaries("")->body();
    benchmark::DoNotOptimize(body.data());
  }
}

// 200 new flows between polls (a proxy under load).
void BM_ListFlowSummariesWhileStoring(benchmark::State& state) {
  auto store = brelvo::bench::open_store("storing-" + std::to_string(state.range(0)));
  static int next = 0;
  if (next == 0) {
    for (; next < state.range(0); ++next)
      (void)store->add_flow_async(brelvo::bench::synthetic_flow(next, Bodies::Kib),
                                  [](brelvo::Result<>) {});
    (void)store->add_flow(brelvo::bench::synthetic_flow(next++, Bodies::Kib));
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 199; ++i)
      store->add_flow_async(brelvo::bench::synthetic_flow(next++, Bodies::Kib),
                            [](brelvo::Result<>) {});
    (void)store->add_flow(brelvo::bench::synthetic_flow(next++, Bodies::Kib));
    state.ResumeTiming();
    auto list = store->list_flow_summaries("");
    benchmark::DoNotOptimize(list->flows.data());
  }
}

void BM_ListFlowSummariesFiltered(benchmark::State& state, const char* query) {
  auto store = filled_store(100000, Bodies::Kib);
  for (auto _ : state) {
    auto list = store->list_flow_summaries(query);
    benchmark::DoNotOptimize(list->flows.data());
  }
}

void BM_FlowById(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = filled_store(count, Bodies::Mixed);
  int i = 0;
  for (auto _ : state) {
    auto id = brelvo::bench::synthetic_flow((i += 7919) % count, Bodies::Kib).id;
    auto flow = store->flow_by_id(id);
    benchmark::DoNotOptimize(flow->has_value());
  }
}

// A flow with a 16 MiB captured body, the largest the proxy stores.
void BM_FlowByIdLargeBody(benchmark::State& state) {
  auto store = brelvo::bench::open_store("large-body");
  auto flow = brelvo::bench::synthetic_flow(1, Bodies::Kib);
  flow.response_body.assign(16 << 20, 'x');
  (void)store->add_flow(flow);
  for (auto _ : state) {
    auto got = store->flow_by_id(flow.id);
    benchmark::DoNotOptimize(got->has_value());
  }
  state.SetBytesProcessed(state.iterations() * (16 << 20));
}

void BM_Rules(benchmark::State& state) {
  auto store = brelvo::bench::open_store("rules");
  static bool saved = false;
  for (int i = 0; !saved && i < 50; ++i)
    (void)store->save_rule(brelvo::model::Rule{"rule-" + std::to_string(i), "Rule", "block",
                                               "*.example.com/ads/*", "", true});
  saved = true;
  for (auto _ : state) {
    auto rules = store->rules();
    benchmark::DoNotOptimize(rules->data());
  }
}

BENCHMARK(BM_FlowsThenSummaries)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(kMs);
BENCHMARK(BM_ListFlowSummaries)->Args({10000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(kMs);
BENCHMARK(BM_ListFlowSummariesCold)->Args({100000, 0})->Args({100000, 1})->Unit(kMs);
BENCHMARK(BM_ListFlowSummariesWithReply)->Args({100000, 0})->Unit(kMs);
BENCHMARK(BM_ListFlowSummariesWhileStoring)->Arg(10000)->Iterations(30)->Unit(kMs);
BENCHMARK_CAPTURE(BM_ListFlowSummariesFiltered, host_status_method,
                  "host:cdn status:2xx -method:POST")
    ->Unit(kMs);
BENCHMARK_CAPTURE(BM_ListFlowSummariesFiltered, body, "body:zzz")->Unit(kMs);
BENCHMARK(BM_FlowById)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlowByIdLargeBody)->Unit(kMs);
BENCHMARK(BM_Rules)->Unit(benchmark::kMicrosecond);

}  // namespace
