// Cost of one intercepted tunnel's leaf certificate: reading and parsing the
// authority's files, a new P-256 key and the signature.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "certificate/certificate.h"

namespace {

void BM_IssueServerCertificate(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "brelvo-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  ::setenv("BRELVO_DATA_DIR", dir.c_str(), 1);
  if (!brelvo::certificate::ensure_ca()) {
    state.SkipWithError("ensure_ca failed");
    return;
  }
  for (auto _ : state) {
    auto leaf = brelvo::certificate::issue_server_certificate("www.example.test");
    if (!leaf) state.SkipWithError(leaf.error().c_str());
    benchmark::DoNotOptimize(leaf);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IssueServerCertificate);

}  // namespace
