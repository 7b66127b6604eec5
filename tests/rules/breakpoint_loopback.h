#pragma once
// Loopback helpers for the breakpoint tests: a connected TCP pair and a way
// to run a wait to its end on a real io_context.
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "rules/breakpoint_queue.h"
#include "support/coroutine.h"
#include "support/socket_pair.h"

namespace brelvo::rules::breakpoint::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// `proxy_side` plays the proxy's client connection; `client` is the client.
struct SocketPair {
  tcp::socket proxy_side;
  tcp::socket client;
};

inline SocketPair connect_pair(net::io_context& io) {
  brelvo::testing::SocketPair pair(io);
  return {std::move(pair.server), std::move(pair.client)};
}

inline BreakpointMessage request_message(std::string url = "http://example.com/a") {
  BreakpointMessage m;
  m.method = "POST";
  m.url = std::move(url);
  m.headers = {{"Host", "example.com"}, {"User-Agent", "curl/8"}};
  m.body = "hello";
  m.stage = Stage::Request;
  return m;
}

inline BreakpointMessage response_message() {
  BreakpointMessage m;
  m.method = "GET";
  m.url = "https://example.com/r";
  m.headers = {{"Content-Type", "text/plain"}};
  m.body = "ok";
  m.reason = "OK";
  m.status = 200;
  m.stage = Stage::Response;
  return m;
}

inline model::Rule breakpoint_rule() {
  model::Rule r;
  r.id = "rule-1";
  r.name = "Pause API";
  r.kind = "breakpoint";
  r.pattern = "example.com";
  r.target = "{}";
  r.enabled = true;
  return r;
}

// A wait started on `io`; `outcome` is set when it ends.
struct PendingWait {
  std::shared_ptr<std::optional<WaitOutcome>> outcome =
      std::make_shared<std::optional<WaitOutcome>>();

  bool done() const { return outcome->has_value(); }
  WaitOutcome value() const { return **outcome; }
};

template <class Stream>
PendingWait start_wait(net::io_context& io, BreakpointQueue& queue, const std::string& id,
                       Stream& stream) {
  PendingWait pending;
  net::co_spawn(io, queue.wait(id, stream),
                [out = pending.outcome](std::exception_ptr e, WaitOutcome o) {
                  if (e) std::rethrow_exception(e);
                  *out = o;
                });
  return pending;
}

// Runs handlers until the wait has ended (failing the test after the wait
// limit).
inline WaitOutcome run_until_done(net::io_context& io, const PendingWait& pending) {
  brelvo::testing::run_until(io, [&] { return pending.done(); });
  return pending.value();
}

// Runs every handler that is ready now; a started wait is then parked on its
// channel, its timer and a read of the client.
inline void settle(net::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace brelvo::rules::breakpoint::testing
