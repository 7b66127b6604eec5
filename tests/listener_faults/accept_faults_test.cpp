// The accept loop when accepting fails. A shortage of descriptors, buffers or
// memory pauses accepting and the listener goes on once it passes; any other
// failure ends the listener with its text.
//
// The failures come from this program's own accept() and accept4(), which stand in for
// the C library's and fails on request for the listener under test; every
// other call goes to the real one. (Using up the process's descriptors for
// real does not work in the sanitizer build: the undefined-behaviour
// checker itself needs a pipe to inspect objects, and aborts without one.)
// This program holds only these tests, so that no other test runs through
// the stand-in.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "client_app/client_app.h"
#include "platform/os_error.h"
#include "proxy/listener/runtime.h"
#include "rules/breakpoint_queue.h"
#include "support/temp_store.h"

namespace {

// Bounds a broken test only; every wait ends on an event.
constexpr auto kDeadline = std::chrono::seconds(20);

// What accept() does for the descriptor `target`: while `error` is not 0 it
// fails with it, counting the calls.
struct AcceptFaults {
  std::mutex mutex;
  std::condition_variable failed;
  int target = -1;   // guarded by mutex
  int error = 0;     // guarded by mutex
  int failures = 0;  // guarded by mutex

  void arm(int fd, int error_value) {
    std::lock_guard lock(mutex);
    target = fd;
    error = error_value;
    failures = 0;
  }
  void disarm() {
    std::lock_guard lock(mutex);
    error = 0;
  }
  int failure_count() {
    std::lock_guard lock(mutex);
    return failures;
  }
  // Waits until `count` accepts have failed.
  bool wait_failures(int count) {
    std::unique_lock lock(mutex);
    return failed.wait_for(lock, kDeadline, [&] { return failures >= count; });
  }
};

AcceptFaults faults;

}  // namespace

namespace {

// True (with errno set) when an accept on `fd` is to fail now.
bool fail_accept(int fd) {
  std::lock_guard lock(faults.mutex);
  if (fd != faults.target || faults.error == 0) return false;
  ++faults.failures;
  faults.failed.notify_all();
  errno = faults.error;
  return true;
}

}  // namespace

// The listener takes its connections with accept4(); the test's own
// upstream goes through asio, which calls accept().
extern "C" int accept(int fd, sockaddr* __restrict address, socklen_t* __restrict length) {
  using Accept = int (*)(int, sockaddr*, socklen_t*);
  static const auto real = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept"));
  if (fail_accept(fd)) return -1;
  return real(fd, address, length);
}

extern "C" int accept4(int fd, sockaddr* __restrict address, socklen_t* __restrict length,
                       int flags) {
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto real = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
  if (fail_accept(fd)) return -1;
  return real(fd, address, length, flags);
}

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// An upstream on 127.0.0.1 that answers every request head with kAnswer and
// closes.
net::awaitable<void> answer_all(tcp::acceptor& upstream) {
  for (;;) {
    auto [ec, socket] = co_await upstream.async_accept(net::as_tuple(net::use_awaitable));
    if (ec) co_return;
    std::string head;
    auto [rec, n] = co_await net::async_read_until(socket, net::dynamic_buffer(head), "\r\n\r\n",
                                                   net::as_tuple(net::use_awaitable));
    if (rec) continue;
    co_await net::async_write(socket, net::buffer(kAnswer), net::as_tuple(net::use_awaitable));
  }
}

// A blocking client of the proxy with a receive time-out of kDeadline.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({net::ip::address_v4::loopback(), port}, ec);
    connected_ = !ec;
    const timeval timeout{std::chrono::seconds(kDeadline).count(), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  bool connected() const { return connected_; }
  // Sends `request` and reads until the proxy closes.
  std::string exchange(const std::string& request) {
    boost::system::error_code ec;
    net::write(socket_, net::buffer(request), ec);
    std::string response;
    net::read(socket_, net::dynamic_buffer(response), ec);
    return response;
  }

 private:
  net::io_context io_;
  tcp::socket socket_;
  bool connected_ = false;
};

// A proxy listener whose accepts fail with `error` from the first one on,
// its accept loop on a thread of its own, with an upstream to forward to.
class Listening {
 public:
  explicit Listening(int error) {
    data_.open();
    auto listener = prepare(io_.get_executor(), 0);
    if (!listener) throw std::runtime_error(listener.error());
    port_ = listener->local_endpoint().port();
    faults.arm(listener->native_handle(), error);
    auto [sender, receiver] = shutdown_channel();
    runtime_->shutdown = std::move(sender);
    runtime_->running = true;
    ended_ = served_.get_future();
    net::co_spawn(net::make_strand(io_),
                  serve_prepared(std::move(listener).value(), std::move(receiver), data_.store_,
                                 runtime_, breakpoints_),
                  [this](std::exception_ptr e, Result<> result) {
                    if (e) result = Error{"unexpected exception"};
                    served_.set_value(std::move(result));
                  });
    net::co_spawn(io_, answer_all(upstream_), [](std::exception_ptr) {});
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Listening() {
    stop();
    io_.stop();
    thread_.join();
    data_.store_->wait_for_flow_writes();
    client_app::wait_for_lookups();
  }

  std::uint16_t port() const { return port_; }
  std::string request() const {
    return "GET http://127.0.0.1:" + std::to_string(upstream_.local_endpoint().port()) +
           "/p HTTP/1.1\r\n\r\n";
  }
  bool ended() { return ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // The accept loop's result, waiting for it.
  Result<> result() {
    if (ended_.wait_for(kDeadline) != std::future_status::ready) return Error{"still running"};
    if (!result_) result_ = ended_.get();
    return *result_;
  }
  void stop() {
    std::lock_guard lock(runtime_->shutdown_mutex);
    if (runtime_->shutdown) runtime_->shutdown->send(true);
  }

 private:
  // Declared first so that it goes last: the store's writer, which posts the
  // stored flows' completions to it, has stopped by then.
  net::io_context io_{1};
  brelvo::testing::TempStore data_;
  std::shared_ptr<ProxyRuntime> runtime_ = std::make_shared<ProxyRuntime>();
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints_ =
      std::make_shared<rules::breakpoint::BreakpointQueue>(300000);
  tcp::acceptor upstream_{io_, {net::ip::address_v4::loopback(), 0}};
  std::uint16_t port_ = 0;
  std::promise<Result<>> served_;
  std::future<Result<>> ended_;
  std::optional<Result<>> result_;
  std::thread thread_;
};

TEST(AcceptFaults, ShortagesPauseTheListenerOtherFailuresEndIt) {
  struct Case {
    const char* name;
    int error;
    bool ends;
  };
  const Case cases[] = {
      {"process out of descriptors", EMFILE, false},
      {"system out of descriptors", ENFILE, false},
      {"no buffer space", ENOBUFS, false},
      {"no memory", ENOMEM, false},
      {"not permitted", EPERM, true},
      {"invalid", EINVAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listening proxy(c.error);
    if (c.ends) {
      const Result<> result = proxy.result();
      faults.disarm();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), platform::os_error_text(c.error));
      EXPECT_EQ(faults.failure_count(), 1);  // given up at once
      continue;
    }
    // Failed, paused, tried again: the listener is still there.
    ASSERT_TRUE(faults.wait_failures(2));
    Client waiting(proxy.port());
    ASSERT_TRUE(waiting.connected());
    // The client waits in the listen queue through a failed accept.
    ASSERT_TRUE(faults.wait_failures(faults.failure_count() + 1));
    EXPECT_FALSE(proxy.ended());
    // The shortage passes: the client that waited is served, and so is a
    // new one.
    faults.disarm();
    EXPECT_EQ(waiting.exchange(proxy.request()).substr(0, 15), "HTTP/1.1 200 OK");
    Client later(proxy.port());
    EXPECT_EQ(later.exchange(proxy.request()).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_FALSE(proxy.ended());
    proxy.stop();
    const Result<> result = proxy.result();
    EXPECT_TRUE(result.ok()) << result.error();
  }
}

// A client that resets its connection before it is taken costs that one
// accept only: the listener waits for the next connection and serves it.
TEST(AcceptFaults, AnAbortedConnectionLeavesTheListenerServing) {
  Listening proxy(ECONNABORTED);
  Client waiting(proxy.port());
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(faults.wait_failures(2));  // waited and tried again
  EXPECT_FALSE(proxy.ended());
  faults.disarm();
  EXPECT_EQ(waiting.exchange(proxy.request()).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_FALSE(proxy.ended());
  proxy.stop();
  const Result<> result = proxy.result();
  EXPECT_TRUE(result.ok()) << result.error();
}

TEST(AcceptFaults, StopSignalEndsTheListenerDuringAShortage) {
  Listening proxy(EMFILE);
  ASSERT_TRUE(faults.wait_failures(2));  // pausing and retrying
  proxy.stop();
  const Result<> result = proxy.result();
  faults.disarm();
  EXPECT_TRUE(result.ok()) << result.error();
}

}  // namespace
}  // namespace brelvo::proxy
