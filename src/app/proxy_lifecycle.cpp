#include "app/proxy_lifecycle.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/diagnostic_log.h"
#include "platform/stderr_line.h"
#include "proxy/listener/runtime.h"
#include "rules/breakpoint_queue.h"

namespace brelvo::app {

namespace net = boost::asio;

namespace {

// The listener task: the accept loop, then what its end means for the
// runtime. Holds its own references to the shared state.
net::awaitable<void> listener_task(net::ip::tcp::acceptor listener,
                                   proxy::ShutdownReceiver shutdown, AppState state) {
  auto served = co_await proxy::serve_prepared(std::move(listener), std::move(shutdown),
                                               state.store, state.proxy, state.breakpoints);
  if (!served) {
    diagnostic_log::event("error", "proxy", "listener-stopped",
                          "Proxy listener stopped unexpectedly", {{"error", served.error()}});
    state.proxy->running = false;
  }
}

}  // namespace

net::awaitable<Result<>> start_proxy_runtime(AppState& state, net::any_io_executor runtime,
                                             std::uint16_t port) {
  auto held = co_await state.lifecycle->lock();
  proxy::ProxyRuntime& proxy = *state.proxy;
  if (proxy.running.load()) co_return Result<>();

  proxy::raise_open_file_limit();
  auto strand = net::make_strand(runtime);
  auto prepared = proxy::prepare(strand, port);
  if (!prepared) co_return std::move(prepared).take_error();
  net::ip::tcp::acceptor listener = std::move(prepared).value();
  // With port 0 the system chose one; the status and the system proxy need
  // the real one.
  boost::system::error_code ec;
  const auto bound = listener.local_endpoint(ec);
  const std::uint16_t bound_port = ec ? port : bound.port();

  auto [sender, receiver] = proxy::shutdown_channel();
  {
    std::lock_guard guard(proxy.shutdown_mutex);
    proxy.shutdown = std::move(sender);
  }
  proxy.port = bound_port;
  proxy.running = true;

  auto ended = std::make_shared<base::OnceSignal<bool>>();
  net::co_spawn(strand, listener_task(std::move(listener), std::move(receiver), state),
                [ended, proxy_state = state.proxy](std::exception_ptr e) {
                  if (e) {
                    platform::print_stderr_line("connection error: listener task failed: " +
                                                job_failure_text(e));
                    proxy_state->running = false;
                  }
                  ended->set(true);
                });
  {
    std::lock_guard guard(proxy.task_mutex);
    proxy.task = std::move(ended);
  }
  diagnostic_log::event("info", "proxy", "listener-started", "Proxy listener started",
                        {{"host", "0.0.0.0"}, {"port", bound_port}});
  co_return Result<>();
}

net::awaitable<void> stop_proxy_runtime(AppState& state) {
  state.breakpoints->release_all();
  std::optional<proxy::ShutdownSender> sender;
  {
    std::lock_guard guard(state.proxy->shutdown_mutex);
    sender.swap(state.proxy->shutdown);
  }
  if (sender) sender->send(true);
  sender.reset();
  proxy::ListenerTask task;
  {
    std::lock_guard guard(state.proxy->task_mutex);
    task.swap(state.proxy->task);
  }
  if (task) co_await task->wait();
}

}  // namespace brelvo::app
