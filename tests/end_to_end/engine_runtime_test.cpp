// The listener: which clients are served and how refusals are reported,
// binding, the descriptor limit raised at the start, stopping through the
// stop signal while an exchange is paused at a breakpoint, holding back
// while the store's writer is far behind, and spreading long-lived
// connections over the network threads.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "client_app/client_app.h"
#include "end_to_end/engine_support.h"
#include "proxy/listener/connection_spread.h"
#include "proxy/listener/peer_filter.h"
#include "proxy/listener/runtime.h"
#include "support/held_store.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace brelvo::engine_test {
namespace {

namespace net = boost::asio;
using brelvo::testing::HeldConnection;

TEST(EnginePeerFilter, ServesOnlyLocalAndPrivateAddresses) {
  struct Case {
    const char* address;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.200.3.4", true},
      {"10.1.2.3", true},
      {"172.16.0.1", true},
      {"172.31.255.254", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"192.168.1.20", true},
      {"192.169.0.1", false},
      {"169.254.10.10", true},
      {"100.64.0.1", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fdff::2", true},
      {"2001:db8::1", false},
      {"::", false},
      {"::ffff:192.168.0.5", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(proxy::is_served_peer(net::ip::make_address(c.address)), c.served);
  }
}

TEST(EnginePeerFilter, RefusalTextCarriesTheHeldBackCount) {
  struct Case {
    const char* address;
    std::uint64_t suppressed;
    const char* want;
  };
  const Case cases[] = {
      {"8.8.8.8", 0,
       "refused client 8.8.8.8: only loopback, private, link-local and unique-local addresses are "
       "served"},
      {"1.2.3.4", 57,
       "refused client 1.2.3.4 (and 57 more since the last report): only loopback, private, "
       "link-local and unique-local addresses are served"},
      {"2001:db8::1", 1,
       "refused client 2001:db8::1 (and 1 more since the last report): only loopback, private, "
       "link-local and unique-local addresses are served"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(proxy::refusal_text(net::ip::make_address(c.address), c.suppressed), c.want);
  }
}

TEST(EngineListener, BindFailureNamesTheAddress) {
  net::io_context io;
  auto first = proxy::prepare(io.get_executor(), 0);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::uint16_t port = first->local_endpoint().port();
  auto second = proxy::prepare(io.get_executor(), port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Unable to listen on 0.0.0.0:" + std::to_string(port) +
                                ": Address already in use (os error 98)");
}

// Connections are not given TCP_NODELAY one by one: they inherit it from
// the listener, and a small answer must not wait for the client's ACK.
TEST(EngineListener, AcceptedConnectionsHaveNoDelay) {
  net::io_context io;
  auto listener = proxy::prepare(io.get_executor(), 0);
  ASSERT_TRUE(listener.ok()) << listener.error();
  net::ip::tcp::socket client(io);
  client.connect({net::ip::address_v4::loopback(), listener->local_endpoint().port()});
  const int fd = ::accept4(listener->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
  EXPECT_NE(on, 0);
  ::close(fd);
}

TEST(EngineListener, StopReleasesPausedExchangesAndClosesTheListener) {
  brelvo::testing::TempStore data;
  data.open();
  const std::shared_ptr<store::Store> store = data.store_;
  auto breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>(300000);
  auto runtime = std::make_shared<proxy::ProxyRuntime>();
  model::Rule rule{"bp", "pause", "breakpoint", "*", R"({"stage":"request"})", true};
  ASSERT_TRUE(store->save_rule(rule).ok());

  net::io_context io(2);
  auto listener = proxy::prepare(io.get_executor(), 0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->local_endpoint().port();
  auto [sender, receiver] = proxy::shutdown_channel();
  runtime->shutdown = std::move(sender);
  runtime->running = true;
  std::promise<Result<>> served;
  net::co_spawn(net::make_strand(io),
                proxy::serve_prepared(std::move(listener).value(), std::move(receiver), store,
                                      runtime, breakpoints),
                [&](std::exception_ptr e, Result<> result) {
                  if (e) std::rethrow_exception(e);
                  served.set_value(std::move(result));
                });
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  RawClient client(port);
  client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/p HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(brelvo::testing::poll_until([&] { return !breakpoints->list().empty(); },
                                          "the exchange to pause"));

  {
    std::lock_guard lock(runtime->shutdown_mutex);
    runtime->shutdown->send(true);
  }
  auto served_future = served.get_future();
  auto result = brelvo::testing::get_within(served_future, "the proxy to stop");
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(runtime->running);
  EXPECT_FALSE(runtime->shutdown.has_value());
  // The paused exchange goes on unchanged; the listener is gone.
  EXPECT_EQ(client.read_until_close(), closing("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_TRUE(breakpoints->list().empty());
  net::io_context probe;
  net::ip::tcp::socket socket(probe);
  boost::system::error_code ec;
  socket.connect({net::ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, net::error::connection_refused);

  io.stop();
  for (std::thread& thread : threads) thread.join();
  store->wait_for_flow_writes();
  client_app::wait_for_lookups();
}

// serve() on three threads with an io_context each, as headless mode runs
// them; start() waits until it listens, stop() until it has returned.
class ThreadedProxy {
 public:
  ThreadedProxy() {
    data_.open();
    store = data_.store_;
    for (int i = 0; i < 3; ++i) {
      contexts.push_back(std::make_unique<net::io_context>(1));
      executors.push_back(contexts.back()->get_executor());
      keep_.emplace_back(contexts.back()->get_executor());
    }
    for (auto& context : contexts) threads_.emplace_back([c = context.get()] { c->run(); });
  }
  ~ThreadedProxy() {
    for (auto& context : contexts) context->stop();
    for (std::thread& thread : threads_) thread.join();
    store->wait_for_flow_writes();
    client_app::wait_for_lookups();
  }

  bool start() {
    net::co_spawn(net::make_strand(*contexts.front()),
                  proxy::serve(store, runtime, breakpoints, 0, executors),
                  [this](std::exception_ptr e, Result<> result) {
                    if (e) std::rethrow_exception(e);
                    served_.set_value(std::move(result));
                  });
    return brelvo::testing::poll_until([&] { return runtime->running.load(); },
                                       "the proxy to start");
  }
  Result<> stop() {
    {
      std::lock_guard lock(runtime->shutdown_mutex);
      runtime->shutdown->send(true);
    }
    auto served_future = served_.get_future();
    return brelvo::testing::get_within(served_future, "the proxy to stop");
  }

  std::shared_ptr<store::Store> store;
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints =
      std::make_shared<rules::breakpoint::BreakpointQueue>(300000);
  std::shared_ptr<proxy::ProxyRuntime> runtime = std::make_shared<proxy::ProxyRuntime>();
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::vector<net::any_io_executor> executors;

 private:
  brelvo::testing::TempStore data_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_;
  std::vector<std::thread> threads_;
  std::promise<Result<>> served_;
};

TEST(EngineListener, ListenersSharingThePortServeAndStopTogether) {
  ThreadedProxy proxy;
  ASSERT_TRUE(proxy.start());
  const auto& store = proxy.store;
  const auto& breakpoints = proxy.breakpoints;
  const auto& runtime = proxy.runtime;
  const auto& contexts = proxy.contexts;
  const auto& executors = proxy.executors;
  const std::uint16_t port = runtime->port;

  // A second proxy on the same port fails as for one listener, although
  // these listeners let others share their port.
  std::promise<Result<>> second;
  auto other_runtime = std::make_shared<proxy::ProxyRuntime>();
  net::co_spawn(net::make_strand(*contexts.back()),
                proxy::serve(store, other_runtime, breakpoints, port, executors),
                [&](std::exception_ptr e, Result<> result) {
                  if (e) std::rethrow_exception(e);
                  second.set_value(std::move(result));
                });
  auto second_future = second.get_future();
  auto refused = brelvo::testing::get_within(second_future, "the second proxy to fail");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Unable to listen on 0.0.0.0:" + std::to_string(port) +
                                 ": Address already in use (os error 98)");

  // Every connection is served, whichever listener takes it.
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  for (int i = 0; i < 12; ++i) {
    RawClient client(port);
    client.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/p HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), closing("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  }

  auto result = proxy.stop();
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(runtime->running);
  // Every listener has closed: nothing answers on the port any more.
  net::io_context probe;
  net::ip::tcp::socket socket(probe);
  boost::system::error_code ec;
  socket.connect({net::ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, net::error::connection_refused);
}

TEST(EngineListener, LongLivedConnectionsAreSpreadOverTheThreads) {
  ThreadedProxy proxy;
  ASSERT_TRUE(proxy.start());
  const auto& runtime = proxy.runtime;
  const auto& contexts = proxy.contexts;

  // Connections that stay open until the upstream answers, which it does
  // only once they have all reached it.
  std::promise<void> answer;
  std::shared_future<void> answering = answer.get_future().share();
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  Upstream upstream([&](UpstreamConnection& connection) {
    connection.read_request();
    answering.wait();
    connection.write(response);
  });
  constexpr std::size_t kConnections = proxy::kKeptAlone + 6;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<RawClient>(runtime->port));
    clients.back()->send("GET http://127.0.0.1:" + std::to_string(upstream.port()) +
                         "/p HTTP/1.1\r\n\r\n");
  }
  (void)upstream.request(kConnections - 1);

  // With the first thread held up, the connections on the others are still
  // answered: at least those the first thread held beyond a few.
  std::promise<void> held, go_on;
  net::post(*contexts.front(), [&] {
    held.set_value();
    go_on.get_future().wait();
  });
  held.get_future().wait();
  answer.set_value();
  std::vector<bool> answered(kConnections, false);
  std::size_t while_held = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (while_held < kConnections - proxy::kKeptAlone &&
         std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < kConnections; ++i) {
      if (answered[i]) continue;
      waiting.push_back({clients[i]->fd(), POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (!(waiting[k].revents & (POLLIN | POLLHUP))) continue;
      EXPECT_EQ(clients[which[k]]->read_until_close(), closing(response));
      answered[which[k]] = true;
      ++while_held;
    }
  }
  EXPECT_GE(while_held, kConnections - proxy::kKeptAlone);
  go_on.set_value();
  for (std::size_t i = 0; i < kConnections; ++i) {
    if (!answered[i]) {
      EXPECT_EQ(clients[i]->read_until_close(), closing(response));
    }
  }

  auto result = proxy.stop();
  EXPECT_TRUE(result.ok()) << result.error();
}

// Hands the writer more flows than the listener lets wait for it.
void overfill_backlog(store::Store& store) {
  for (int i = 0; i < 1025; ++i) {
    model::Flow flow;
    flow.id = "queued-" + std::to_string(i);
    store.add_flow_async(flow, [](Result<>) {});
  }
}

TEST(EngineListener, HeldBackByTheWriterUntilItCatchesUpOrTheStopSignal) {
  // Made first so that it goes last: the store's writer, which posts the
  // stored flows' completions to it, has stopped by then.
  net::io_context io(1);
  brelvo::testing::TempStore data;
  data.open();
  const std::shared_ptr<store::Store> store = data.store_;
  model::Flow first;
  first.id = "first";
  ASSERT_TRUE(store->add_flow(first).ok());
  auto breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>(300000);
  auto runtime = std::make_shared<proxy::ProxyRuntime>();
  auto listener = proxy::prepare(io.get_executor(), 0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener->local_endpoint().port();
  auto [sender, receiver] = proxy::shutdown_channel();
  runtime->shutdown = std::move(sender);
  runtime->running = true;

  auto held = std::make_unique<HeldConnection>(*store);
  overfill_backlog(*store);
  std::promise<void> second_accepted;
  int accepted = 0;
  std::promise<Result<>> served;
  net::co_spawn(net::make_strand(io),
                proxy::serve_prepared(std::move(listener).value(), std::move(receiver), store,
                                      runtime, breakpoints,
                                      [&] {
                                        if (++accepted == 2) second_accepted.set_value();
                                      }),
                [&](std::exception_ptr e, Result<> result) {
                  if (e) std::rethrow_exception(e);
                  served.set_value(std::move(result));
                });
  std::thread thread([&] { io.run(); });

  // The client waits in the listen queue until the writer's commit wakes
  // the listener.
  Upstream upstream(Upstream::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  const std::string request =
      "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/p HTTP/1.1\r\n\r\n";
  const std::string answer = closing("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  RawClient client(port);
  client.send(request);
  held->release();
  EXPECT_EQ(client.read_until_close(), answer);

  // Held back again once it took the next client, the listener still ends
  // on the stop signal; that client is served once the writer goes on.
  held = std::make_unique<HeldConnection>(*store);
  overfill_backlog(*store);
  RawClient next(port);
  next.send(request);
  ASSERT_EQ(second_accepted.get_future().wait_for(std::chrono::seconds(20)),
            std::future_status::ready);
  {
    std::lock_guard lock(runtime->shutdown_mutex);
    runtime->shutdown->send(true);
  }
  auto ended = served.get_future();
  const bool stopped_while_held =
      ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(stopped_while_held);
  held.reset();
  auto result = ended.get();
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(runtime->running);
  EXPECT_EQ(next.read_until_close(), answer);

  io.stop();
  thread.join();
  client_app::wait_for_lookups();
}

rlim_t soft_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Lowers the soft descriptor limit to `soft`, starts the headless listener on
// a port that is taken (so that the start ends at the bind) and returns the
// soft limit the start left; 0 when the start did not fail as it should.
rlim_t soft_limit_after_start(rlim_t soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  brelvo::testing::TempStore data;
  data.open();
  net::io_context io(1);
  net::ip::tcp::acceptor taken(io, {net::ip::address_v4::any(), 0});
  std::optional<Result<>> started;
  net::co_spawn(io,
                proxy::serve(data.store_, std::make_shared<proxy::ProxyRuntime>(),
                             std::make_shared<rules::breakpoint::BreakpointQueue>(300000),
                             taken.local_endpoint().port()),
                [&](std::exception_ptr e, Result<> result) {
                  if (e) result = Error{"unexpected exception"};
                  started = std::move(result);
                });
  io.run_for(brelvo::testing::kWaitLimit);
  if (!started || started->ok() || started->error().rfind("Unable to listen", 0) != 0) return 0;
  return soft_descriptor_limit();
}

TEST(EngineListener, StartingRaisesTheDescriptorLimitOnce) {
  // The limit and the once-only raise belong to the process, so the test
  // runs in a child process of its own (re-running this test alone).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const bool raisable = limit.rlim_max > 512 && limit.rlim_max != RLIM_INFINITY;
        // The first start raises the soft limit to the hard one; a later
        // start leaves a limit lowered since then alone.
        const bool raised = raisable && soft_limit_after_start(256) == limit.rlim_max;
        const bool once = raisable && soft_limit_after_start(300) == 300;
        std::_Exit(raised && once ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brelvo::engine_test
