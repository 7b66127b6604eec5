#include "proxy/runtime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/connection.h"
#include "proxy/peer_filter.h"
#include "proxy/proxy_io.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"

namespace brelvo::proxy {

namespace {
// Encoded flows that may wait for the store's writer before the listener
// stops taking new connections.
constexpr std::size_t kMaxFlowBacklogBytes = std::size_t{64} << 20;
}  // namespace

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace detail {

struct ShutdownState {
  std::mutex mutex;
  bool changed = false;        // guarded by mutex
  std::function<void()> wake;  // guarded by mutex; set while a receiver waits
};

}  // namespace detail

namespace {

void notify(const std::shared_ptr<detail::ShutdownState>& state) {
  std::function<void()> wake;
  {
    std::lock_guard lock(state->mutex);
    state->changed = true;
    wake = std::move(state->wake);
  }
  if (wake) wake();
}

void print_connection_error(const std::string& text) {
  std::string line = "connection error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("unexpected exception: ") + ex.what();
  } catch (...) {
    return "unexpected exception";
  }
}

}  // namespace

ShutdownSender::ShutdownSender(std::shared_ptr<detail::ShutdownState> state)
    : state_(std::move(state)) {}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    if (state_) notify(state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  if (state_) notify(state_);
}

void ShutdownSender::send(bool) {
  if (state_) notify(state_);
}

net::awaitable<void> ShutdownReceiver::changed() {
  auto executor = co_await net::this_coro::executor;
  auto timer = std::make_shared<net::steady_timer>(executor, net::steady_timer::time_point::max());
  {
    std::lock_guard lock(state_->mutex);
    if (state_->changed) co_return;
    // The sender cancels the timer on the waiting coroutine's strand, so the
    // cancel can only run once the wait below has begun.
    state_->wake = [executor, timer] { net::post(executor, [timer] { timer->cancel(); }); };
  }
  co_await timer->async_wait(net::as_tuple(net::use_awaitable));
  std::lock_guard lock(state_->mutex);
  state_->wake = nullptr;
}

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel() {
  auto state = std::make_shared<detail::ShutdownState>();
  return {ShutdownSender(state), ShutdownReceiver(state)};
}

Result<tcp::acceptor> prepare(const net::any_io_executor& executor, std::uint16_t port) {
  auto failed = [port](const boost::system::error_code& ec) {
    return Error{"Unable to listen on 0.0.0.0:" + std::to_string(port) + ": " + io_error_text(ec)};
  };
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(net::ip::address_v4::any(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) return failed(ec);
  return acceptor;
}

net::awaitable<Result<>> serve_prepared(tcp::acceptor listener, ShutdownReceiver shutdown,
                                        std::shared_ptr<store::Store> store,
                                        std::shared_ptr<ProxyRuntime> runtime,
                                        std::shared_ptr<breakpoint::BreakpointQueue> breakpoints,
                                        std::vector<net::any_io_executor> connection_executors) {
  using namespace net::experimental::awaitable_operators;
  const auto io = listener.get_executor();
  // Open connections per executor: a new connection goes to the least busy
  // one, the first of equals (the listener's own when it is listed first, so
  // one client at a time stays on the thread that accepted it).
  const std::size_t spread = connection_executors.size();
  auto open = std::make_shared<std::vector<std::atomic<int>>>(spread);
  net::steady_timer backlog_wait(io);
  for (;;) {
    // Every connection holds its flow until the store has committed it. When
    // flows come in faster than the disk takes them (large bodies), stop
    // accepting until the writer catches up, so memory stays bounded; the
    // clients wait in the listen queue meanwhile.
    while (store->flow_backlog_bytes() > kMaxFlowBacklogBytes) {
      backlog_wait.expires_after(std::chrono::milliseconds(1));
      co_await backlog_wait.async_wait(net::as_tuple(net::use_awaitable));
    }
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < spread; ++i)
      if ((*open)[i].load(std::memory_order_relaxed) < (*open)[chosen].load(std::memory_order_relaxed))
        chosen = i;
    auto strand = net::make_strand(spread == 0 ? io : connection_executors[chosen]);
    auto turn = co_await (listener.async_accept(strand, net::as_tuple(net::use_awaitable)) ||
                          shutdown.changed());
    if (turn.index() == 1) {
      breakpoints->release_all();
      runtime->running = false;
      {
        std::lock_guard lock(runtime->shutdown_mutex);
        runtime->shutdown.reset();
      }
      boost::system::error_code ignored;
      listener.close(ignored);
      co_return Result<>();
    }
    auto [ec, socket] = std::get<0>(std::move(turn));
    if (ec) {
      boost::system::error_code ignored;
      listener.close(ignored);
      co_return Error{io_error_text(ec)};
    }
    boost::system::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    if (peer_error) continue;  // the client is already gone
    if (!is_served_peer(peer.address())) {
      print_connection_error("refused client " + peer.address().to_string() +
                             ": only loopback, private, link-local and unique-local addresses "
                             "are served");
      continue;  // closing the socket ends the connection
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint16_t port = runtime->port.load();
    if (spread != 0) (*open)[chosen].fetch_add(1, std::memory_order_relaxed);
    net::co_spawn(socket.get_executor(),
                  handle_with_peer(std::move(socket), store, breakpoints, peer, port),
                  [open, chosen, spread](std::exception_ptr e, Result<> result) {
                    if (spread != 0) (*open)[chosen].fetch_sub(1, std::memory_order_relaxed);
                    if (e) {
                      print_connection_error(exception_text(e));
                    } else if (!result) {
                      print_connection_error(result.error());
                    }
                  });
  }
}

net::awaitable<Result<>> serve(std::shared_ptr<store::Store> store,
                               std::shared_ptr<ProxyRuntime> runtime,
                               std::shared_ptr<breakpoint::BreakpointQueue> breakpoints,
                               std::uint16_t port,
                               std::vector<net::any_io_executor> connection_executors) {
  auto listener = prepare(co_await net::this_coro::executor, port);
  if (!listener) co_return std::move(listener).take_error();
  auto [sender, receiver] = shutdown_channel();
  {
    std::lock_guard lock(runtime->shutdown_mutex);
    runtime->shutdown = std::move(sender);
  }
  runtime->port = port;
  runtime->running = true;
  co_return co_await serve_prepared(std::move(listener).value(), std::move(receiver),
                                    std::move(store), runtime, std::move(breakpoints),
                                    std::move(connection_executors));
}

}  // namespace brelvo::proxy
