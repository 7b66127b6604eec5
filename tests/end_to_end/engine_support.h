#pragma once
// End-to-end harness of the proxy engine tests: the engine serving on a
// loopback port with a real store in a private data directory, scriptable
// upstream servers (plain and TLS) that record the exact bytes they receive,
// raw client sockets, and real curl runs through the proxy.
//
// Everything listens on 127.0.0.1 port 0. Waits are on events (a connection
// task ended, a request arrived) with generous deadlines that only bound a
// broken test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "model/flow.h"
#include "model/records.h"
#include "platform/process.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace brelvo::engine_test {

inline constexpr auto kDeadline = std::chrono::seconds(20);

// A throw-away PKI made once per test program with the openssl tool: a root
// that upstream servers chain to (trusted through SSL_CERT_FILE), a leaf for
// localhost and 127.0.0.1 signed by it, and a second root that nothing trusts
// with a leaf of its own.
struct TestPki {
  std::filesystem::path trusted_ca;  // PEM of the trusted root
  std::filesystem::path leaf_cert, leaf_key;
  std::filesystem::path untrusted_cert, untrusted_key;
  static const TestPki& get();
};

// ---- Upstream servers ----

class UpstreamConnection {
 public:
  UpstreamConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~UpstreamConnection();
  // Reads one whole request (head, then Content-Length bytes or a chunked
  // body); empty when the peer closed first.
  std::string read_request();
  // Reads until the peer closes; returns everything read.
  std::string read_until_close();
  // One read; empty at the end of stream.
  std::string read_some_bytes();
  void write(std::string_view bytes);
  void shutdown_write();
  // Resets the connection (SO_LINGER 0) when it is closed.
  void reset();
  int fd() const { return fd_; }

 private:
  std::size_t read_some(char* buffer, std::size_t size);
  int fd_;
  SSL* ssl_;
  std::string pending_;
};

// A TCP (or TLS) server on 127.0.0.1 that runs `script` for every accepted
// connection on a thread of its own and records what read_request() read.
class Upstream {
 public:
  using Script = std::function<void(UpstreamConnection&)>;
  enum class Tls { None, Trusted, Untrusted };
  enum class Family { V4, V6 };  // listens on 127.0.0.1 or ::1

  explicit Upstream(Script script, Tls tls = Tls::None, Family family = Family::V4);
  ~Upstream();
  std::uint16_t port() const { return port_; }

  // The `index`-th request read by any connection, waiting for it.
  std::string request(std::size_t index = 0);
  std::size_t connections();

  // Answers every request with `response` and closes.
  static Script answer(std::string response);

 private:
  friend void record_request(std::string request);
  void record(std::string request);
  void accept_loop();

  Script script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* tls_ = nullptr;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::size_t accepted_ = 0;
  bool stopping_ = false;
};

// The recording hook of the connection being served (set per worker thread).
void record_request(std::string request);

// A loopback port that refuses every connection for as long as this lives:
// a socket is bound to it and never listens. A port merely closed may be
// taken meanwhile by a test running beside this one.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// ---- The engine ----

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::uint16_t proxy_port() const { return proxy_port_; }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
  store::Store& store() { return *store_; }
  rules::breakpoint::BreakpointQueue& breakpoints() { return *breakpoints_; }
  std::filesystem::path data_dir() const { return data_.path(); }
  // The proxy's root certificate (made now when missing), for curl --cacert.
  std::string proxy_ca();

  // Waits until `count` connection tasks have ended; returns their results
  // ("" for success, else the error text the listener would print), in the
  // order they ended.
  std::vector<std::string> wait_connections(std::size_t count);
  // The stored flows, oldest first.
  std::vector<model::Flow> flows();
  // Saves a rule (enabled) and returns it.
  model::Rule add_rule(std::string kind, std::string pattern, std::string target);

  // Runs curl with `args` after "-sS --max-time 30 -x <proxy>".
  platform::ProcessOutput curl(std::vector<std::string> args);

 private:
  brelvo::testing::TempDir data_;
  std::optional<brelvo::testing::ScopedEnv> data_env_;
  std::optional<brelvo::testing::ScopedEnv> trust_env_;
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::vector<std::thread> threads_;
  std::uint16_t proxy_port_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::string> results_;
  int rule_counter_ = 0;
};

// ---- Raw clients ----

// A blocking TCP client of the proxy, with receive and send time-outs of
// kDeadline.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  void send(std::string_view bytes);
  // Reads exactly `n` bytes (fewer only when the peer closed first).
  std::string read_exactly(std::size_t n);
  // Reads until the peer closes; `reset` tells whether it ended with a reset.
  std::string read_until_close(bool* reset = nullptr);
  void shutdown_write();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An answer as the client of a plain connection gets it: the proxy closes
// that connection after one exchange, and its head, written from the
// parsed head, says so; the bytes after the head go as they are.
std::string closing(std::string_view answer);

// Splits a raw HTTP response into head (without the blank line) and body.
std::pair<std::string, std::string> split_response(const std::string& raw);

// The value of the first header named `name` (ASCII case-insensitive).
std::optional<std::string> header(const model::HeaderList& headers, std::string_view name);

}  // namespace brelvo::engine_test
