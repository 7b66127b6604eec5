#include "proxy/listener/runtime.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/close_on_exec.h"
#include "base/exception_text.h"
#include "platform/stderr_line.h"
#include "platform/thread_cache.h"
#include "proxy/connection/connection.h"
#include "proxy/exchange/background_error.h"
#include "proxy/listener/connection_spread.h"
#include "proxy/listener/descriptor_budget.h"
#include "proxy/listener/listener_steering.h"
#include "proxy/listener/peer_filter.h"
#include "proxy/upstream/adopt_socket.h"
#include "proxy/upstream/proxy_io.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"
#include "store/store_await.h"

namespace brelvo::proxy {

namespace {
// Encoded flows that may wait for the store's writer before the listener
// stops taking new connections: their number, and their bytes as a share of
// the writer's byte budget (past which the connections themselves wait to
// hand their flows in, each holding its flow meanwhile). A plain
// connection's flow waits alone, its connection ended (a row of a few KiB);
// a tunnel's request holds its tunnel until the commit. Under a steady load
// the writer commits about as many flows as the commit's duration brings in,
// so the number must leave room for a few commits' worth of many cores'
// flows: the accept loop that waits for the writer caps the rate at this
// number per commit.
constexpr std::size_t kMaxFlowBacklogFlows = 8192;
constexpr std::size_t kBacklogBudgetShare = 2;  // at most half the budget
// How often the listener looks again while the descriptor budget admits no
// connection (proxy/listener/descriptor_budget.h): connections end at any
// time on any thread, and a client waits in the listen queue meanwhile.
constexpr auto kDescriptorPause = std::chrono::milliseconds(5);
// How long the listener stops accepting after an accept failed for want of
// descriptors or memory: long enough not to spin while nothing is freed,
// short enough that clients in the listen queue hardly notice.
constexpr auto kResourcePause = std::chrono::milliseconds(50);
// Connections taken from the listen queue at once after an accept: each
// await of an accept waits behind every handler already queued on the
// thread, so under load one accept per turn lets the queue (128) overflow.
constexpr int kAcceptBatch = 32;
}  // namespace

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Accept errors that say the process or the system is short of descriptors,
// buffers or memory right now: they pass once connections end.
bool is_resource_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category() &&
      ec.category() != boost::system::generic_category())
    return false;
  const int value = ec.value();
  return value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM;
}

// One line per second at most: while descriptors are short, every retry fails.
void report_accept_pause(const boost::system::error_code& ec) {
  static platform::LineLimiter limiter;
  const auto suppressed = limiter.admit(platform::LineLimiter::Clock::now());
  if (!suppressed) return;
  report_background_error(BackgroundWork::AcceptPause,
                          io_error_text(ec) + platform::LineLimiter::suppressed_note(*suppressed));
}

std::string exception_text(std::exception_ptr e) {
  return base::exception_text(e, "unexpected exception");
}

// Waits `length` on `pause`, then tells whether the stop signal came; true
// at once when it came before. The stop is looked at, not raced against the
// timer: the pauses are short, and racing two waits that end together (the
// stop usually ends a shortage) let Asio's cancellation of the loser run
// after that loser's frame was gone.
net::awaitable<bool> pause_unless_stopped(net::steady_timer& pause,
                                          net::steady_timer::duration length,
                                          const ShutdownReceiver& shutdown) {
  if (shutdown.settled()) co_return true;
  pause.expires_after(length);
  co_await pause.async_wait(net::as_tuple(net::use_awaitable));
  co_return shutdown.settled();
}

// What one accept from the listen queue gave.
enum class AcceptError {
  None,      // a connection: `fd` and `peer`
  Empty,     // the queue is empty
  Again,     // that connection was aborted before it was taken: wait again
  Resource,  // out of descriptors or memory (`code`)
  Fatal,     // anything else (`code`)
};
struct Accepted {
  AcceptError error = AcceptError::None;
  int fd = -1;
  tcp::endpoint peer;
  boost::system::error_code code;
};

// Takes one queued connection without waiting: close-on-exec and
// non-blocking from the start, with its peer's address from the accept
// itself, which spares the two fcntl, the ioctl and the getpeername that
// asio's accept leaves to follow.
Accepted accept_queued(tcp::acceptor& listener) {
  Accepted out;
  tcp::endpoint peer;
  socklen_t length = static_cast<socklen_t>(peer.capacity());
  const int fd =
      ::accept4(listener.native_handle(), peer.data(), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    if (length > peer.capacity()) {  // not an address of ours: never for TCP
      ::close(fd);
      out.error = AcceptError::Again;
      return out;
    }
    peer.resize(length);
    out.fd = fd;
    out.peer = peer;
    return out;
  }
  const int err = errno;
  out.code = boost::system::error_code(err, boost::system::system_category());
  if (err == EAGAIN || err == EWOULDBLOCK) {
    out.error = AcceptError::Empty;
  } else if (err == ECONNABORTED || err == EPROTO || err == EINTR) {
    // As asio's accept treats them: the client reset that one connection
    // (or a signal came), the listener is fine.
    out.error = AcceptError::Again;
  } else if (is_resource_error(out.code)) {
    out.error = AcceptError::Resource;
  } else {
    out.error = AcceptError::Fatal;
  }
  return out;
}

}  // namespace

ShutdownSender::ShutdownSender(std::shared_ptr<ShutdownSignal> state) : state_(std::move(state)) {}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  if (state_) state_->close();
}

void ShutdownSender::send(bool value) {
  if (state_) state_->set(value);
}

net::awaitable<void> ShutdownReceiver::changed() { (void)co_await state_->wait(); }

void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur >= limit.rlim_max || limit.rlim_max == RLIM_INFINITY) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the old limit stays, which serves too
  });
}

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel() {
  auto state = std::make_shared<ShutdownSignal>();
  return {ShutdownSender(state), ShutdownReceiver(state)};
}

Result<tcp::acceptor> prepare(const net::any_io_executor& executor, std::uint16_t port,
                              bool share_port, bool listen) {
  auto failed = [port](const boost::system::error_code& ec) {
    return Error{"Unable to listen on 0.0.0.0:" + std::to_string(port) + ": " + io_error_text(ec)};
  };
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(net::ip::address_v4::any(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && !base::set_close_on_exec(acceptor.native_handle()))
    ec.assign(errno, boost::system::system_category());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && share_port) {
    const int on = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec.assign(errno, boost::system::system_category());
  }
  // Accepted connections inherit it from the listener, which spares a
  // setsockopt on each of them.
  if (!ec) acceptor.set_option(tcp::no_delay(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec && listen) acceptor.listen(128, ec);
  if (ec) return failed(ec);
  return acceptor;
}

namespace {

// Where the connections a listener accepts run when several listeners share
// the port, one per network thread: on the thread that ConnectionSpread
// places them on (`executors`, by thread; this listener's is `thread`).
// Empty for a lone listener: its connections run on its own executor.
struct Placement {
  std::shared_ptr<ConnectionSpread> spread;
  std::shared_ptr<const std::vector<net::any_io_executor>> executors;
  std::size_t thread = 0;
};

// What one accept loop works with: its listener, its stop signal, and what
// it hands every connection it starts.
struct ListenerContext {
  tcp::acceptor& listener;
  const ShutdownReceiver& shutdown;
  std::shared_ptr<store::Store> store;
  std::shared_ptr<ProxyRuntime> runtime;
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints;
  std::function<void()> accepted;  // called after each accepted connection, when set
  ConnectionExecutor connection_executor;
  DescriptorBudget& descriptors;
  std::size_t max_backlog_bytes;  // encoded flows' bytes that may wait for the store
  Placement placement;

  // Too many flows wait for the store's writer to take another connection.
  bool backlog_full() const {
    return store->flow_backlog_bytes() > max_backlog_bytes ||
           store->flow_backlog_flows() > kMaxFlowBacklogFlows;
  }

  // A connection's executor: a strand of its own, or the executor itself
  // of the thread it is placed on (`thread`) when one thread alone runs it
  // (a strand would then only add a queue and a post to every completion).
  net::any_io_executor executor_for_connection(std::size_t thread) const {
    if (placement.executors) return (*placement.executors)[thread];
    if (connection_executor == ConnectionExecutor::ListenerThread) return listener.get_executor();
    return net::make_strand(listener.get_executor());
  }

  // The stop signal changed: let paused exchanges go on and close.
  Result<> stop() {
    breakpoints->release_all();
    runtime->running = false;
    {
      std::lock_guard lock(runtime->shutdown_mutex);
      runtime->shutdown.reset();
    }
    boost::system::error_code ignored;
    listener.close(ignored);
    return Result<>();
  }
};

// Starts the task of one accepted connection (`fd`, taken from the listen
// queue), which holds its share of the descriptor budget, and its count on
// the thread it is placed on, until it ends; a client whose address is not
// served is closed at once.
void spawn_connection(ListenerContext& context, int fd, const tcp::endpoint& peer,
                      DescriptorBudget::Admission admission) {
  if (context.accepted) context.accepted();
  if (!is_served_peer(peer.address())) {
    ::close(fd);
    report_refused_client(peer.address());
    return;
  }
  std::shared_ptr<ConnectionSpread> spread = context.placement.spread;
  const std::size_t thread = spread ? spread->place(context.placement.thread) : 0;
  tcp::socket socket(context.executor_for_connection(thread));
  boost::system::error_code error = adopt_socket(socket, peer.protocol(), fd);
  if (error) {
    ::close(fd);
    if (spread) spread->closed(thread);
    return;
  }
  const std::uint16_t port = context.runtime->port.load();
  // On another thread than this one, the task's first step wakes that
  // thread: the hand-over's only cost.
  net::co_spawn(socket.get_executor(),
                handle_with_peer(std::move(socket), context.store, context.breakpoints, peer, port),
                [admission = std::move(admission), spread = std::move(spread), thread](
                    std::exception_ptr e, Result<> result) {
                  // This runs on the connection's own thread: when that
                  // thread has drained after a burst, the small objects
                  // its allocator cache kept from it go back for purging.
                  if (spread && spread->closed(thread)) platform::release_thread_cache();
                  if (e) {
                    report_background_error(BackgroundWork::Connection, exception_text(e));
                  } else if (!result) {
                    report_background_error(BackgroundWork::Connection, result.error());
                  }
                });
}

// How a batch of accepts ended.
struct BatchEnd {
  bool queue_empty = false;    // an accept found no connection queued
  bool paused = false;         // short of descriptors or memory: pause before the next
  std::optional<Error> fatal;  // the accept error that ends the loop (the listener closed)
};

// Takes the connection the listener has ready (`admission` its share of the
// descriptor budget, taken by it; the share of each further one is held
// there in turn) and those queued behind it, up to kAcceptBatch more,
// while the queue holds them, the store's backlog is not full and the
// descriptor budget admits them; starts each with spawn_connection. Never
// waits.
BatchEnd accept_batch(ListenerContext& context,
                      std::optional<DescriptorBudget::Admission>& admission) {
  BatchEnd end;
  for (int taken = 0; taken <= kAcceptBatch; ++taken) {
    if (taken > 0) {
      if (context.backlog_full()) break;
      admission.reset();
      auto more = context.descriptors.admit();
      if (!more) break;
      admission.emplace(std::move(*more));
    }
    Accepted next = accept_queued(context.listener);
    if (next.error == AcceptError::Empty) {
      end.queue_empty = true;
      break;
    }
    if (next.error == AcceptError::Again) {
      // That client gave up before it was taken; any others queued behind
      // it make the wait end at once.
      end.queue_empty = true;
      break;
    }
    if (next.error == AcceptError::Resource) {
      // Out of descriptors (or memory): the client stays in the listen
      // queue and is taken once connections have ended and freed theirs.
      // Ending the listener here would turn a passing shortage into an
      // outage.
      report_accept_pause(next.code);
      end.paused = true;
      break;
    }
    if (next.error == AcceptError::Fatal) {
      boost::system::error_code ignored;
      context.listener.close(ignored);
      end.fatal = Error{io_error_text(next.code)};
      break;
    }
    spawn_connection(context, next.fd, next.peer, std::move(*admission));
  }
  return end;
}

// serve_prepared(), its connections placed as `placement` says.
net::awaitable<Result<>> serve_listener(
    tcp::acceptor listener, ShutdownReceiver shutdown, std::shared_ptr<store::Store> store,
    std::shared_ptr<ProxyRuntime> runtime,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints, std::function<void()> accepted,
    ConnectionExecutor connection_executor, Placement placement) {
  using namespace net::experimental::awaitable_operators;
  const std::size_t max_backlog_bytes = store->flow_budget_bytes() / kBacklogBudgetShare;
  ListenerContext context{listener,
                          shutdown,
                          std::move(store),
                          std::move(runtime),
                          std::move(breakpoints),
                          std::move(accepted),
                          connection_executor,
                          DescriptorBudget::process(),
                          max_backlog_bytes,
                          std::move(placement)};
  net::steady_timer pause(co_await net::this_coro::executor);
  // Connections already in the queue are taken without waiting (below).
  boost::system::error_code unused;
  listener.non_blocking(true, unused);
  bool queue_empty = false;  // the last accept found no connection queued
  for (;;) {
    // Every connection holds its flow until the store has committed it. When
    // flows come in faster than the disk takes them (large bodies), stop
    // accepting until the writer has caught up and wakes this loop, so memory
    // stays bounded; the clients wait in the listen queue meanwhile.
    while (context.backlog_full()) {
      auto drained = co_await (
          store::flow_backlog_at_most(*context.store, max_backlog_bytes, kMaxFlowBacklogFlows) ||
          shutdown.changed());
      if (drained.index() == 1) co_return context.stop();
    }
    // No connection is taken whose descriptors would eat into the reserve
    // that the store needs to write the flows of the ones already taken.
    auto admission = context.descriptors.admit();
    if (!admission) {
      if (co_await pause_unless_stopped(pause, kDescriptorPause, shutdown))
        co_return context.stop();
      continue;
    }
    // Once an accept has found the queue empty, waits until a connection
    // is queued; then takes it, and the ones waiting behind it while they
    // are there, the store keeps up and the descriptors last.
    if (queue_empty) {
      auto turn = co_await (
          listener.async_wait(tcp::acceptor::wait_read, net::as_tuple(net::use_awaitable)) ||
          shutdown.changed());
      if (turn.index() == 1) co_return context.stop();
      if (auto [wait_error] = std::get<0>(turn); wait_error) {
        boost::system::error_code ignored;
        listener.close(ignored);
        co_return Error{io_error_text(wait_error)};
      }
      queue_empty = false;
    }
    BatchEnd batch = accept_batch(context, admission);
    if (batch.fatal) co_return std::move(*batch.fatal);
    queue_empty = batch.queue_empty;
    if (batch.paused && co_await pause_unless_stopped(pause, kResourcePause, shutdown))
      co_return context.stop();
  }
}

}  // namespace

net::awaitable<Result<>> serve_prepared(
    tcp::acceptor listener, ShutdownReceiver shutdown, std::shared_ptr<store::Store> store,
    std::shared_ptr<ProxyRuntime> runtime,
    std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints, std::function<void()> accepted,
    ConnectionExecutor connection_executor) {
  return serve_listener(std::move(listener), std::move(shutdown), std::move(store),
                        std::move(runtime), std::move(breakpoints), std::move(accepted),
                        connection_executor, Placement{});
}

net::awaitable<Result<>> serve(std::shared_ptr<store::Store> store,
                               std::shared_ptr<ProxyRuntime> runtime,
                               std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints,
                               std::uint16_t port,
                               std::vector<net::any_io_executor> listener_executors) {
  raise_open_file_limit();
  if (listener_executors.empty()) listener_executors.push_back(co_await net::this_coro::executor);
  const bool shared = listener_executors.size() > 1;
  if (shared) {
    // Sockets sharing a port this way also let in any later one of the same
    // user that asks for it: a second proxy on this port would quietly take
    // part of the connections instead of failing. Binding once without the
    // sharing first fails as a lone listener would while anything holds it.
    // The probe does not listen: a client connecting in that moment would
    // be queued on it and reset when it closes.
    auto probe = prepare(listener_executors.front(), port, false, false);
    if (!probe) co_return std::move(probe).take_error();
    port = probe->local_endpoint().port();
  }
  std::vector<tcp::acceptor> listeners;
  for (const auto& executor : listener_executors) {
    auto listener = prepare(executor, port, shared);
    if (!listener) co_return std::move(listener).take_error();
    listeners.push_back(std::move(listener).value());
  }
  auto [sender, receiver] = shutdown_channel();
  {
    std::lock_guard lock(runtime->shutdown_mutex);
    runtime->shutdown = std::move(sender);
  }
  runtime->port = port;
  runtime->running = true;

  // The other listeners' loops run on their own threads. The first of them
  // to fail stops them all, and its error is this call's answer; the call
  // returns once every loop has ended, so the port is free by then.
  struct Others {
    std::mutex mutex;
    std::optional<Error> failure;  // guarded by mutex
    std::size_t running = 0;       // guarded by mutex
  };
  auto others = std::make_shared<Others>();
  others->running = listeners.size() - 1;
  const auto here = co_await net::this_coro::executor;
  auto all_ended = std::make_shared<net::steady_timer>(here, net::steady_timer::time_point::max());
  auto stop_all = [runtime] {
    std::lock_guard lock(runtime->shutdown_mutex);
    if (runtime->shutdown) runtime->shutdown->send(true);
  };
  // With several listeners, each connection runs on the thread that
  // ConnectionSpread places it on, by the connections each thread holds.
  auto spread = std::make_shared<ConnectionSpread>(listeners.size());
  auto executors = std::make_shared<const std::vector<net::any_io_executor>>(listener_executors);
  auto placement = [&](std::size_t thread) {
    return shared ? Placement{spread, executors, thread} : Placement{};
  };
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    net::co_spawn(net::make_strand(listener_executors[i]),
                  serve_listener(std::move(listeners[i]), receiver, store, runtime, breakpoints, {},
                                 ConnectionExecutor::ListenerThread, placement(i)),
                  [others, stop_all, here, all_ended](std::exception_ptr e, Result<> result) {
                    const bool failed = e || !result;
                    bool last = false;
                    {
                      std::lock_guard lock(others->mutex);
                      if (failed && !others->failure)
                        others->failure = Error{e ? exception_text(e) : result.error()};
                      last = --others->running == 0;
                    }
                    if (failed) stop_all();
                    if (last) net::post(here, [all_ended] { all_ended->cancel(); });
                  });
  }
  // Light load goes to the first listener alone, which this thread serves
  // (proxy/listener_steering.h); steered from its accept loop only.
  std::function<void()> accepted;
  if (shared) {
    auto steering = std::make_shared<ListenerSteering>(listeners.front().native_handle(),
                                                       listeners.size(), spread.get());
    accepted = [steering, spread] { steering->accepted(); };
  }
  auto result = co_await serve_listener(
      std::move(listeners.front()), receiver, store, runtime, breakpoints, std::move(accepted),
      shared ? ConnectionExecutor::ListenerThread : ConnectionExecutor::Strand, placement(0));
  if (!result) stop_all();
  bool waiting = false;
  {
    std::lock_guard lock(others->mutex);
    waiting = others->running > 0;
  }
  // The last loop's wake-up is posted to this strand, so it cannot run
  // before this wait has begun.
  if (waiting) co_await all_ended->async_wait(net::as_tuple(net::use_awaitable));
  std::lock_guard lock(others->mutex);
  if (result && others->failure) co_return std::move(*others->failure);
  co_return result;
}

}  // namespace brelvo::proxy
