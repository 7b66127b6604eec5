// Storing flows: one caller at a time (each waits for its own commit) and
// many callers at once, whose flows the writer commits together. The
// database lives in a temporary directory on the same disk as the real one,
// so commits pay for real syncs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench_store_support.h"

namespace {
using brelvo::bench::Bodies;

void BM_AddFlowOneCaller(benchmark::State& state) {
  auto store = brelvo::bench::open_store("write-one");
  int i = 0;
  for (auto _ : state) {
    auto stored = store->add_flow(brelvo::bench::synthetic_flow(i++, Bodies::Kib));
    if (!stored) state.SkipWithError(stored.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

// `range(0)` threads, each storing its flows one after another.
void BM_AddFlowManyCallers(benchmark::State& state) {
  auto store = brelvo::bench::open_store("write-many");
  const int threads = static_cast<int>(state.range(0));
  constexpr int kPerThread = 25;
  static std::atomic<int> next{0};
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i)
          (void)store->add_flow(brelvo::bench::synthetic_flow(next++, Bodies::Kib));
      });
    for (auto& worker : workers) worker.join();
  }
  state.SetItemsProcessed(state.iterations() * threads * kPerThread);
}

// Flows handed in without waiting, as the proxy's connection tasks do.
void BM_AddFlowAsync(benchmark::State& state) {
  auto store = brelvo::bench::open_store("write-async");
  constexpr int kFlows = 5000;
  static int next = 0;
  for (auto _ : state) {
    std::atomic<int> left{kFlows};
    for (int i = 0; i < kFlows; ++i)
      store->add_flow_async(brelvo::bench::synthetic_flow(next++, Bodies::Kib),
                            [&left](brelvo::Result<>) { left.fetch_sub(1); });
    while (left.load() > 0) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kFlows);
}

BENCHMARK(BM_AddFlowOneCaller)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AddFlowManyCallers)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AddFlowAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
