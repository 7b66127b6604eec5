// Writing and reading the stored JSON of flows: the store decodes up to 2000
// of them for every poll of the traffic list.
#include <benchmark/benchmark.h>

#include "model/flow.h"
#include "platform/base64.h"

namespace {

brelvo::model::Flow sample_flow(std::size_t body_bytes) {
  brelvo::model::Flow f;
  f.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  f.method = "GET";
  f.scheme = "https";
  f.host = "api.example.com";
  f.port = 443;
  f.path = "/v1/items?page=2&sort=desc";
  f.status = 200;
  f.started_at = 1700000000000;
  f.duration_ms = 120;
  f.request_size = 640;
  f.response_size = body_bytes + 400;
  for (int i = 0; i < 12; ++i) {
    f.request_headers.push_back(
        {"X-Header-" + std::to_string(i), "value with some text " + std::to_string(i)});
    f.response_headers.push_back({"X-Reply-" + std::to_string(i), "another value \"quoted\""});
  }
  f.response_body.reserve(body_bytes);
  while (f.response_body.size() < body_bytes)
    f.response_body += "{\"key\":\"välue\",\"n\":12345}\n";
  f.timing = brelvo::model::Timing{1, 2, 3, 4, 5};
  f.rule_hits = {{"r1", "Rule", "rewrite", "rewrite"}};
  f.connection_id = "6f1d2b4e-1c7a-4e33-9f0b-2a3c4d5e6f70";
  return f;
}

void BM_FlowSerialize(benchmark::State& state) {
  const auto flow = sample_flow(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    flow.serialize(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_FlowSerialize)->Arg(0)->Arg(8 << 10)->Arg(1 << 20);

// A 1 MiB answer as the proxy stores it: plain ASCII text (as the load
// benchmark's answers), or binary bytes kept as base64 text.
void BM_FlowSerializeLargeBody(benchmark::State& state) {
  auto flow = sample_flow(0);
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = state.range(0) == 0 ? "0123456789abcdef"[i % 16] : static_cast<char>(i * 131 + 7);
  if (state.range(0) == 0) {
    flow.response_body = body;
  } else {
    flow.response_body_base64 = brelvo::platform::base64::encode(body);
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    flow.serialize(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_FlowSerializeLargeBody)->ArgName("base64")->Arg(0)->Arg(1);

void BM_FlowDeserialize(benchmark::State& state) {
  const std::string text = sample_flow(static_cast<std::size_t>(state.range(0))).to_json();
  for (auto _ : state) {
    auto flow = brelvo::model::Flow::deserialize(text);
    benchmark::DoNotOptimize(flow.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FlowDeserialize)->Arg(0)->Arg(8 << 10)->Arg(1 << 20);

}  // namespace
