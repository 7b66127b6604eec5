// Command round trips as a page makes them: a WebSocket invoke through the
// interface server, the dispatcher on the main thread, the reply frame back.
// Targets: proxy_status p50 at most 1 ms on loopback; list_flow_summaries of
// a store holding 100,000 flows answered within 50 ms (the reply is written
// into its frame once, never copied per page).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "app/app_state.h"
#include "app/commands/dispatcher.h"
#include "bench_store_support.h"
#include "proxy/listener/runtime.h"
#include "rules/breakpoint_queue.h"
#include "shell/shell.h"
#include "support/shell_client.h"

namespace brelvo::bench {
namespace {

namespace net = boost::asio;

// A desktop whose store holds `flows` synthetic flows, served by a real
// interface server, with one page connected.
class ServedDesktop {
 public:
  explicit ServedDesktop(int flows)
      : work_main_(main_.get_executor()), work_runtime_(runtime_.get_executor()) {
    desktop_ = std::make_shared<app::Desktop>();
    desktop_->state.store = filled_store(flows, Bodies::Kib);
    desktop_->state.proxy = std::make_shared<proxy::ProxyRuntime>();
    desktop_->state.breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>();
    desktop_->main = main_.get_executor();
    desktop_->runtime = runtime_.get_executor();
    threads_.emplace_back([this] { main_.run(); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { runtime_.run(); });

    shell::Options options;
    options.windows = {{"main", "/index.html", "Brelvo", true, true}};
    options.state_dir = TempRoot::get().path() / ("shell-" + std::to_string(flows));
    std::filesystem::create_directories(options.state_dir);
    options.main = main_.get_executor();
    options.on_command = [desktop = desktop_](shell::CommandCall call) {
      return app::dispatch_command(desktop, std::move(call));
    };
    auto started = shell::Shell::start(std::move(options));
    if (!started) {
      std::fprintf(stderr, "shell: %s\n", started.error().c_str());
      std::abort();
    }
    shell_ = std::move(started).value();
    desktop_->shell = shell_.get();
    page_ = testing::ShellClient::open(shell_->port(), shell_->token());
  }
  ~ServedDesktop() {
    page_.reset();
    shell_->stop();
    work_main_.reset();
    work_runtime_.reset();
    for (auto& thread : threads_) thread.join();
  }
  testing::ShellClient& page() { return *page_; }

  // The same call handed to the dispatcher on the main thread, without the
  // server and the page's socket; returns when the answer is given.
  std::chrono::steady_clock::time_point dispatch(const std::string& command, nlohmann::json args) {
    std::promise<std::chrono::steady_clock::time_point> answered;
    auto done = answered.get_future();
    shell::Reply reply(command, [&answered](bool, std::string) {
      answered.set_value(std::chrono::steady_clock::now());
    });
    shell::CommandCall call{command, std::move(args), false, "main", reply};
    net::post(main_, [this, &call] { app::dispatch_command(desktop_, std::move(call)); });
    return done.get();
  }

 private:
  net::io_context main_;
  net::io_context runtime_;
  net::executor_work_guard<net::io_context::executor_type> work_main_;
  net::executor_work_guard<net::io_context::executor_type> work_runtime_;
  std::vector<std::thread> threads_;
  std::shared_ptr<app::Desktop> desktop_;
  std::unique_ptr<shell::Shell> shell_;
  std::unique_ptr<testing::ShellClient> page_;
};

// Times each call and reports the median and the 99th percentile.
template <class Call>
void timed_calls(benchmark::State& state, Call call) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_ProxyStatusRoundTrip(benchmark::State& state) {
  ServedDesktop served(1000);
  timed_calls(state, [&] {
    auto answer = served.page().invoke("proxy_status");
    if (!answer.ok) state.SkipWithError(answer.text.c_str());
    return answer.received;
  });
}

void BM_ListFlowSummariesRoundTrip(benchmark::State& state) {
  ServedDesktop served(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  timed_calls(state, [&] {
    auto answer = served.page().invoke("list_flow_summaries", {{"query", ""}});
    if (!answer.ok) state.SkipWithError(answer.text.c_str());
    bytes = answer.text.size();
    return answer.received;
  });
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

// The part of the round trip that is the dispatcher's and the store's.
void BM_ListFlowSummariesDispatch(benchmark::State& state) {
  ServedDesktop served(static_cast<int>(state.range(0)));
  timed_calls(state, [&] { return served.dispatch("list_flow_summaries", {{"query", ""}}); });
}

BENCHMARK(BM_ProxyStatusRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ListFlowSummariesRoundTrip)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFlowSummariesDispatch)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvo::bench
