#include "app/headless.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "app/clean_stop.h"
#include "base/blocking_pool.h"
#include "base/exception_text.h"
#include "base/number_text.h"
#include "platform/paths.h"
#include "proxy/listener/runtime.h"
#include "proxy/tls/crypto_context.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"

namespace brelvo::app {

std::uint16_t parse_headless_port(std::string_view value) {
  constexpr std::uint16_t kDefault = 9090;
  return base::parse_decimal_u16(value).value_or(kDefault);
}

namespace {

// The processors this process may run on (its affinity mask, which a
// taskset or a container narrows), else those online.
unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

Result<> run_headless(std::uint16_t port) {
  OPENSSL_init_ssl(0, nullptr);

  auto opened = store::Store::open(platform::database_file());
  if (!opened) return std::move(opened).take_error();
  // Declared before the io_contexts so that it outlives them: the store's
  // writer must let go of their strands first (see the end).
  const std::shared_ptr<store::Store> store = std::move(opened).value();
  auto runtime = std::make_shared<proxy::ProxyRuntime>();
  auto breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>(300000);

  // Two io_contexts per usable processor, each run by one thread with a
  // listener of its own on the port; the kernel spreads connections over
  // them. A single io_context shared by all threads would wake another
  // thread for nearly every completion, and handing each accepted
  // connection to another thread costs a wake-up of its own. A thread
  // serves only its own connections and idles while all of them wait for
  // their peers; with two threads per processor the scheduler gives that
  // processor to the other one meanwhile (with one, a tenth of the
  // processors' time went unused under a full load of TLS tunnels).
  const unsigned threads = std::max(1u, usable_cpus()) * proxy::kNetworkThreadsPerProcessor;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::any_io_executor> executors;
  for (unsigned i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<boost::asio::io_context>(1));
    executors.push_back(contexts.back()->get_executor());
  }
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<WorkGuard> keep_running;
  for (auto& context : contexts) keep_running.emplace_back(context->get_executor());

  // SIGINT and SIGTERM stop the proxy cleanly (app/clean_stop.h). Caught
  // from before the listener binds, so that no signal ends the program
  // outright once it may have answered a request.
  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;      // guarded by mutex
  std::optional<Result<>> outcome;  // guarded by mutex
  boost::asio::io_context& io = *contexts.front();
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    {
      std::lock_guard lock(mutex);
      stop_requested = true;
    }
    changed.notify_all();
  });
  boost::asio::co_spawn(boost::asio::make_strand(io),
                        proxy::serve(store, runtime, breakpoints, port, std::move(executors)),
                        [&](std::exception_ptr e, Result<> result) {
                          {
                            std::lock_guard lock(mutex);
                            if (e) {
                              outcome = Error{base::exception_text(e, "unexpected exception")};
                            } else {
                              outcome = std::move(result);
                            }
                          }
                          changed.notify_all();
                        });
  // Every io_context has a thread of its own; this one waits for the end.
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i)
    pool.emplace_back([context = contexts[i].get()] { context->run(); });
  bool clean_stop = false;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return outcome.has_value() || stop_requested; });
    if (!outcome) {
      clean_stop = true;
      close_requests();
      // The listener may still be binding: send until it has stopped.
      while (!outcome) {
        lock.unlock();
        stop_accepting(*runtime);
        lock.lock();
        changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return outcome.has_value(); });
      }
    }
  }
  if (clean_stop && *outcome) (void)finish_requests(*store, kCleanStopBound);
  for (auto& context : contexts) context->stop();
  for (std::thread& thread : pool) thread.join();
  // Completions of flows still being written hold the connections' strands.
  store->wait_for_flow_writes();
  // A job still running on the blocking pool (a leaf certificate, a file
  // read) completes into its caller's io_context: let it end before the
  // io_contexts go. Nothing starts a job any more.
  base::blocking_pool().join();
  // The io_contexts go before the store (declared before them): the frames
  // of the connections they cut let go of it, and its last owner closes the
  // database.
  return std::move(*outcome);
}

}  // namespace brelvo::app
