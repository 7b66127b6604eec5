// URL parsing on the proxy's hot path: absolute-form request targets, plus a
// relative reference and an internationalized host for comparison.
#include <benchmark/benchmark.h>

#include "platform/url/url.h"

namespace {

void BM_ParseAbsoluteTarget(benchmark::State& state) {
  for (auto _ : state) {
    auto url =
        brelvo::platform::url::parse("http://api.example.com:8080/v1/items?page=2&sort=desc");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseAbsoluteTarget);

void BM_ParseLongTarget(benchmark::State& state) {
  const std::string target =
      "https://cdn.static.example.org/assets/2024/build-7f3a9c/js/vendor.bundle.min.js"
      "?v=1700000000&locale=en-US&features=a,b,c,d&token=8b1a9953c4611296a827abf8c47804d7";
  for (auto _ : state) {
    auto url = brelvo::platform::url::parse(target);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseLongTarget);

void BM_ParseRelative(benchmark::State& state) {
  const auto base = brelvo::platform::url::parse("https://example.com/a/b/c?q=1");
  for (auto _ : state) {
    auto url = brelvo::platform::url::parse("../d/./e?x=y#f", &base.value());
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelative);

void BM_ParseIdnaHost(benchmark::State& state) {
  for (auto _ : state) {
    auto url = brelvo::platform::url::parse("https://b\xC3\xBC\x63her.example/");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseIdnaHost);

void BM_Href(benchmark::State& state) {
  const auto url =
      brelvo::platform::url::parse("http://user:pw@api.example.com:8080/v1/items?page=2#top");
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_Href);

}  // namespace
