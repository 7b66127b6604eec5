#pragma once
// The proxy's listening socket and its life: the shared ProxyRuntime record,
// binding the listener, and the accept loop that gives every accepted client
// connection a detached task of its own (proxy/connection/connection.h).
// Headless mode runs serve() in the foreground until accepting fails.
//
// Threads: the accept loop and the connection tasks run on the listener's
// io_context (headless mode runs one io_context per network thread,
// kNetworkThreadsPerProcessor of them per processor (proxy/listener/
// crypto_context.h), each with a listener of its own on the shared port). A connection's
// coroutine never runs on two threads at once: it gets a strand of its own, or, where one thread
// alone runs its io_context, that io_context's executor.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/once_signal.h"
#include "base/result.h"

namespace brelvo::store {
class Store;
}
namespace brelvo::rules::breakpoint {
class BreakpointQueue;
}

namespace brelvo::proxy {

// A listener's stop signal: settled once, by the first value sent or by
// the sender's end.
using ShutdownSignal = base::OnceSignal<bool>;

// Sending end of a listener's stop signal. Sending any value, or destroying
// the sender, wakes the receivers. Thread-safe.
class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<ShutdownSignal> state);
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&&) noexcept;
  ~ShutdownSender();
  void send(bool value);

 private:
  std::shared_ptr<ShutdownSignal> state_;
};

// Receiving end; held by the accept loop.
class ShutdownReceiver {
 public:
  explicit ShutdownReceiver(std::shared_ptr<ShutdownSignal> state) : state_(std::move(state)) {}
  // Completes once a value was sent or the sender is gone (at once when that
  // already happened). Any executor.
  boost::asio::awaitable<void> changed();
  // True once a value was sent or the sender is gone. Any thread.
  bool settled() const { return state_->settled().has_value(); }

 private:
  std::shared_ptr<ShutdownSignal> state_;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();

// The listener's shared state: one per process, made before anything listens.
// The end of a listener task: settled when the task has ended.
using ListenerTask = std::shared_ptr<base::OnceSignal<bool>>;

struct ProxyRuntime {
  std::mutex shutdown_mutex;               // held only to replace or take `shutdown`
  std::optional<ShutdownSender> shutdown;  // the running listener's stop signal
  std::mutex task_mutex;                   // held only to replace or take `task`
  ListenerTask task;                       // the desktop listener task, when one was started
  // The last successfully bound port, or the one the desktop's start-up could
  // not bind (so that status and the next start name the configured port).
  std::atomic<std::uint16_t> port{9090};
  std::atomic<bool> running{false};
};

// Binds a TCP listener on 0.0.0.0:`port` (address reuse on, backlog 128,
// TCP_NODELAY on, which the connections it accepts inherit); with
// `share_port`, other sockets of this user that ask for it may bind the
// same port and the kernel spreads new connections over them. Without
// `listen` the socket is only bound: it holds the port (a bind that does not
// share it fails while anything listens there) but takes no connections.
// Fails with "Unable to listen on 0.0.0.0:{port}: {system error}".
Result<boost::asio::ip::tcp::acceptor> prepare(const boost::asio::any_io_executor& executor,
                                               std::uint16_t port, bool share_port = false,
                                               bool listen = true);

// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to the hard
// limit, the first time it is called in the process; later calls do
// nothing. A limit that cannot be raised stays as it was. serve() calls it;
// a start that runs serve_prepared() on its own should call it first.
void raise_open_file_limit();

// The executor an accepted connection's task runs on: a strand of the listener's executor, or
// that executor itself when exactly one thread runs its io_context (then nothing of the
// connection can run on two threads at once without a strand).
enum class ConnectionExecutor { Strand, ListenerThread };

// The accept loop; run it on a strand of the listener's io_context. Each accepted client whose
// address is served (proxy/listener/peer_filter.h) gets TCP_NODELAY, the executor that
// `connection_executor` names and a detached task running handle_with_peer; an error it returns, or
// an unexpected exception, is printed to standard error as the line "connection error: {}"
// (proxy/exchange/background_error.h).
// Other clients are closed at once, reported by report_refused_client. An accept that fails for
// want of descriptors, buffers or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) pauses accepting for
// 50 ms, still watching the stop signal, and reports "accept failed, retrying shortly: {}" at most
// once a second; the client waits in the listen queue meanwhile. Returns the text of any other
// accept error, or success after the stop signal changed, having released every waiting
// breakpoint, cleared `running` and emptied `shutdown`. While more than half the store's byte
// budget of encoded flows (store/group_commit.h), or more than 1024 flows, wait for the store's
// writer, no connection is accepted: the loop sleeps, still watching the stop signal, until a
// commit of the writer has brought the backlog down to both limits and wakes it
// (store/store_await.h). Nor is one accepted while the process's descriptor budget admits no more
// connections (proxy/listener/descriptor_budget.h): the loop looks again every 5 ms, still
// watching the stop signal, so that a reserve of descriptors stays free for the store. After each
// awaited accept, up to 32 connections already waiting in the listen queue are taken in the same
// turn (fewer when the queue empties, an accept fails, the store's backlog fills or the
// descriptor budget is used up). `accepted`, when given, is called in the loop after each accepted
// connection.
boost::asio::awaitable<Result<>> serve_prepared(
    boost::asio::ip::tcp::acceptor listener, ShutdownReceiver shutdown,
    std::shared_ptr<store::Store> store, std::shared_ptr<ProxyRuntime> runtime,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints,
    std::function<void()> accepted = {},
    ConnectionExecutor connection_executor = ConnectionExecutor::Strand);

// Headless mode: raises the descriptor limit (raise_open_file_limit), binds the port, installs a
// new stop signal in the runtime, records the port, sets `running`, then runs the accept loop in
// the calling task until accepting fails or the signal changes. With several `listener_executors`
// (one io_context per thread, each run by exactly one thread), each gets a listener of its own on
// the shared port, and its loop (on a strand of it) serves the connections it accepts on its own
// thread while that thread holds no more than its share of the open connections; past that, a
// connection goes to the thread holding the fewest (proxy/listener/connection_spread.h). The
// connections run on their thread's executor itself, without a strand. While the first
// executor's thread has time to spare and holds only a few open connections, every connection
// goes to its listener, whose loop runs in the calling task (proxy/listener/listener_steering.h).
// The port is first bound once unshared, so that a port in use fails as it would for one listener.
// The first loop to fail stops the others and its error is the answer; the call returns once every
// loop has ended. With no executors, one listener on the calling executor.
boost::asio::awaitable<Result<>> serve(
    std::shared_ptr<store::Store> store, std::shared_ptr<ProxyRuntime> runtime,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints, std::uint16_t port,
    std::vector<boost::asio::any_io_executor> listener_executors = {});

}  // namespace brelvo::proxy
