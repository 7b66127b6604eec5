// Base64 encoding of body-sized buffers, as the proxy does for binary bodies.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/base64.h"

static void BM_Base64Encode(benchmark::State& state) {
  std::string bytes(static_cast<std::size_t>(state.range(0)), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(brelvo::platform::base64::encode(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(64 << 10)->Arg(16 << 20);

static void BM_Base64Decode(benchmark::State& state) {
  std::string bytes(static_cast<std::size_t>(state.range(0)), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  const std::string text = brelvo::platform::base64::encode(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(brelvo::platform::base64::decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(64 << 10)->Arg(16 << 20);
