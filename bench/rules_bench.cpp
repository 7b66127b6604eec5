// The proxy runs the rule decision and the rewrite lookup for every request,
// against the whole rule list; regular-expression patterns come from the
// compiled-pattern cache after their first use. The ManyRegexRules cases
// are a list of 100,000 regular-expression rules, none of which matches, so
// every request tests every pattern: BM_DecideManyRegexRules looks each one
// up in the cache by its text, BM_EvaluateManyRegexRules takes the way of the
// proxy, which finds the compiled patterns of the store's rule list once per
// request (rules::patterns_of).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "http/date.h"
#include "http/messages.h"
#include "model/records.h"
#include "rules/decision.h"
#include "rules/rewrite.h"
#include "rules/rule_patterns.h"

namespace {

using brelvo::model::Rule;

std::vector<Rule> make_rules() {
  std::vector<Rule> rules;
  const char* kinds[] = {"block",   "map_local",  "mock",   "map_remote",
                         "rewrite", "breakpoint", "network"};
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    const std::string pattern =
        i % 2 ? "cdn" + n + ".example.com/*/assets" : "^api" + n + "\\.example\\.com/v[0-9]+/";
    rules.push_back(Rule{"id" + n, "rule " + n, kinds[i % 7], pattern, R"({"status":404})", true});
  }
  return rules;
}

void BM_DecideNoMatch(benchmark::State& state) {
  const auto rules = make_rules();
  for (auto _ : state) {
    auto decision =
        brelvo::rules::decide(rules, "www.example.org", 443, "/v1/items/42?page=2&sort=desc");
    benchmark::DoNotOptimize(decision);
  }
}

// `count` block rules with distinct regular-expression patterns.
std::vector<Rule> make_regex_rules(int count) {
  std::vector<Rule> rules;
  rules.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    rules.push_back(
        Rule{"id" + n, "rule " + n, "block", "^api" + n + "\\.example\\.com/v[0-9]+/", "", true});
  }
  return rules;
}

void BM_DecideManyRegexRules(benchmark::State& state) {
  const auto rules = make_regex_rules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto decision =
        brelvo::rules::decide(rules, "www.example.org", 443, "/v1/items/42?page=2&sort=desc");
    benchmark::DoNotOptimize(decision);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EvaluateManyRegexRules(benchmark::State& state) {
  const auto rules =
      std::make_shared<const std::vector<Rule>>(make_regex_rules(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    const auto patterns = brelvo::rules::patterns_of(rules);
    auto evaluation = brelvo::rules::evaluate(
        *rules, "www.example.org", 443, "/v1/items/42?page=2&sort=desc", "GET", patterns.get());
    benchmark::DoNotOptimize(evaluation);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RewriteFor(benchmark::State& state) {
  const auto rules = make_rules();
  for (auto _ : state) {
    auto found = brelvo::rules::rewrite_for(rules, "api32.example.com", "/v2/items");
    benchmark::DoNotOptimize(found);
  }
}

void BM_ApplyRewrite(benchmark::State& state) {
  brelvo::rules::RewriteConfig config;
  config.set_headers = {{"Authorization", "Bearer x"}, {"X-Debug", "1"}};
  config.remove_headers = {"Cookie"};
  brelvo::http::Request request;
  request.head.method = "POST";
  request.head.target = "/v1/items";
  request.head.fields = {{"Host", "api.example.com"},
                         {"User-Agent", "bench"},
                         {"Accept", "*/*"},
                         {"Cookie", "a=1"},
                         {"Content-Type", "application/json"},
                         {"Content-Length", "4096"}};
  request.head.framing = {brelvo::http::Framing::Kind::Length, 4096};
  request.body = std::string(4096, 'x');
  const std::size_t size = brelvo::http::to_bytes(request).value().size();
  for (auto _ : state) {
    brelvo::http::Request edited = request;
    brelvo::rules::apply_rewrite(edited, config);
    benchmark::DoNotOptimize(edited.head.fields.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_RefreshTimeHeaders(benchmark::State& state) {
  const brelvo::model::HeaderList headers = {
      {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Content-Type", "text/html"},
      {"Expires", "Sun, 06 Nov 1994 09:49:37 GMT"},
      {"Set-Cookie", "id=1; Expires=Sun, 06 Nov 1994 10:49:37 GMT; Path=/"}};
  for (auto _ : state) {
    auto copy = headers;
    brelvo::http::refresh_time_headers(copy, 784111777, 1700000000);
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_DecideNoMatch);
BENCHMARK(BM_DecideManyRegexRules)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateManyRegexRules)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteFor);
BENCHMARK(BM_ApplyRewrite);
BENCHMARK(BM_RefreshTimeHeaders);

}  // namespace
