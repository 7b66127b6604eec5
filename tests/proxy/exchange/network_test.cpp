#include "proxy/exchange/network.h"
#include "base/use_result.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include "proxy/exchange/local_answer.h"
#include "support/socket_pair.h"
#include "support/upstream_test_support.h"

namespace brelvo::proxy {
namespace {

namespace net = boost::asio;
using brelvo::testing::rethrow;
using brelvo::testing::run_await;
using net::ip::tcp;
using namespace std::chrono_literals;

// ---- NetworkConfig

TEST(NetworkConfig, ReadsObjectsAndArrays) {
  struct Case {
    std::string_view json;
    NetworkConfig want;
    bool effect;
  };
  const Case cases[] = {
      {"{}", {}, false},
      {" \n{ } \t", {}, false},
      {R"({"delayMs":0,"uploadKbps":0})", {}, false},
      {R"({"close":true})", {.close = true}, true},
      {R"({"delayMs":250})", {.delay_ms = 250}, true},
      {R"({"downloadKbps":3})", {.download_kbps = 3}, true},
      {R"({"delayMs":1,"timeout":true,"close":false,"reset":true,"uploadKbps":2,"downloadKbps":18446744073709551615})",
       {1, true, false, true, 2, 18446744073709551615ull},
       true},
      {R"({"unknown":[1,{"x":null}],"reset":true,"DelayMs":"skipped"})", {.reset = true}, true},
      {"[]", {}, false},
      {"[100, true]", {.delay_ms = 100, .timeout = true}, true},
      {"[0,false,false,false,0,7]", {.download_kbps = 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = NetworkConfig::parse(c.json);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(got->has_effect(), c.effect);
  }
}

TEST(NetworkConfig, RejectsMalformedTargets) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty: any failure
  };
  const Case cases[] = {
      {R"({"close":true,"close":false})", "duplicate field `close`"},
      {"[0,false,false,false,0,0,1]", "invalid length 7, expected fewer elements in array"},
      {R"("fast")", "invalid type: string \"fast\", expected struct NetworkConfig"},
      {R"({"delayMs":null})", ""},
      {R"({"delayMs":-1})", ""},
      {R"({"delayMs":1.5})", ""},
      {R"({"uploadKbps":18446744073709551616})", ""},
      {R"({"timeout":1})", ""},
      {R"({"close":"true"})", ""},
      {R"({} x)", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = NetworkConfig::parse(c.json);
    ASSERT_FALSE(got.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(NetworkConfig, CutsAndLimiters) {
  EXPECT_EQ(NetworkConfig{}.disconnect_kind(), std::nullopt);
  EXPECT_EQ((NetworkConfig{.timeout = true}.disconnect_kind()), DisconnectKind::ClientTimeout);
  EXPECT_EQ((NetworkConfig{.timeout = true, .close = true}.disconnect_kind()),
            DisconnectKind::ConnectionClosed);
  EXPECT_EQ((NetworkConfig{.close = true, .reset = true}.disconnect_kind()),
            DisconnectKind::ConnectionReset);
  EXPECT_EQ((NetworkConfig{.timeout = true, .reset = true}.disconnect_kind()),
            DisconnectKind::ConnectionReset);

  EXPECT_EQ(breaker_error(DisconnectKind::ClientTimeout),
            "No response from Brelvo network rule (client timeout)");
  EXPECT_EQ(breaker_error(DisconnectKind::ConnectionClosed),
            "Disconnected by Brelvo network rule (connection closed)");
  EXPECT_EQ(breaker_error(DisconnectKind::ConnectionReset),
            "Disconnected by Brelvo network rule (connection reset)");

  const NetworkConfig config{.upload_kbps = 1, .download_kbps = 100};
  auto up = config.upload_limiter();
  auto down = config.download_limiter();
  ASSERT_TRUE(up && down);
  EXPECT_EQ(up->rate(), 1024.0);
  EXPECT_EQ(down->rate(), 102400.0);
  EXPECT_FALSE(NetworkConfig{}.upload_limiter());
  EXPECT_FALSE(NetworkConfig{}.download_limiter());
}

// ---- network_for

model::Rule rule(std::string id, std::string kind, std::string pattern, std::string target,
                 bool enabled = true) {
  return model::Rule{id, "rule " + id, kind, pattern, target, enabled};
}

TEST(NetworkFor, TheFirstMatchingNetworkRuleDecides) {
  const std::string slow = R"({"downloadKbps":5})";
  struct Case {
    const char* name;
    std::vector<model::Rule> rules;
    std::optional<std::string> want_id;
  };
  const Case cases[] = {
      {"no rules", {}, std::nullopt},
      {"match", {rule("a", "network", "api.test/v1", slow)}, "a"},
      {"empty target hides later rules",
       {rule("a", "network", "*", "{}"), rule("b", "network", "*", slow)},
       std::nullopt},
      {"unreadable target hides later rules",
       {rule("a", "network", "*", "not json"), rule("b", "network", "*", slow)},
       std::nullopt},
      {"disabled rule skipped",
       {rule("a", "network", "*", slow, false), rule("b", "network", "*", slow)},
       "b"},
      {"non-matching rule skipped",
       {rule("a", "network", "other.test", slow), rule("b", "network", "api.test", slow)},
       "b"},
      {"other kinds skipped",
       {rule("a", "mock", "*", slow), rule("b", "Network", "*", slow),
        rule("c", "network", "*", R"({"close":true})")},
       "c"},
      {"key is host then path with query", {rule("a", "network", "api.test/v1?x=1", slow)}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = network::network_for(c.rules, "api.test", "/v1?x=1");
    if (!c.want_id) {
      EXPECT_FALSE(got.has_value()) << got->rule.id;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->rule.id, *c.want_id);
    // A copy of the whole rule travels with its configuration.
    for (const model::Rule& r : c.rules) {
      if (r.id == *c.want_id) {
        EXPECT_EQ(got->rule.target, r.target);
        EXPECT_EQ(got->config, *NetworkConfig::parse(r.target));
      }
    }
  }
}

// ---- TokenBucket, on a clock the test moves

TEST(TokenBucket, SizesFollowTheRate) {
  struct Case {
    std::uint64_t kbps;
    double rate, capacity;
    std::size_t chunk;
  };
  for (const Case& c : {Case{1, 1024, 1024, 1024}, Case{8, 8192, 8192, 8192},
                        Case{16, 16384, 16384, 16384}, Case{100, 102400, 16384, 16384}}) {
    SCOPED_TRACE(c.kbps);
    const TokenBucket bucket = TokenBucket::from_kbps(c.kbps);
    EXPECT_EQ(bucket.rate(), c.rate);
    EXPECT_EQ(bucket.capacity(), c.capacity);
    EXPECT_EQ(bucket.tokens(), c.capacity);  // starts full
    EXPECT_EQ(bucket.chunk_size(), c.chunk);
  }
}

TEST(TokenBucket, PacesAtTheConfiguredRateAfterTheFirstBurst) {
  const auto t0 = TokenBucket::Clock::time_point() + 1h;
  TokenBucket bucket = TokenBucket::from_kbps(1, t0);
  EXPECT_EQ(bucket.acquire(1024, t0), 0ns);  // the first capacity passes at once
  EXPECT_EQ(bucket.acquire(1024, t0), 1s);   // an immediate second one waits a second

  // A sender that sleeps exactly as told: every further chunk waits a whole
  // second, so 1024 bytes leave per second. (Crediting the tokens that accrue
  // during a wait a second time would let every other chunk through at once,
  // doubling the rate.)
  auto now = t0 + 1s;
  std::size_t sent = 2048;
  for (int i = 0; i < 10; ++i) {
    const auto wait = bucket.acquire(1024, now);
    EXPECT_EQ(wait, 1s) << "chunk " << i;
    now += wait;
    sent += 1024;
  }
  const double seconds = std::chrono::duration<double>(now - t0).count();
  EXPECT_DOUBLE_EQ((static_cast<double>(sent) - bucket.capacity()) / seconds, 1024.0);
}

TEST(TokenBucket, RefillsForIdleTimeUpToItsCapacity) {
  const auto t0 = TokenBucket::Clock::time_point() + 1h;
  TokenBucket bucket = TokenBucket::from_kbps(1, t0);
  EXPECT_EQ(bucket.acquire(1024, t0), 0ns);
  EXPECT_EQ(bucket.acquire(512, t0 + 500ms), 0ns);  // half a second earns half the rate
  EXPECT_EQ(bucket.acquire(256, t0 + 500ms), 250ms);
  // A clock that goes backwards refills nothing.
  EXPECT_EQ(bucket.acquire(1, t0), std::chrono::nanoseconds(std::llround(257.0 / 1024 * 1e9)));
  // A long idle time fills the bucket only to its capacity.
  const auto later = t0 + 10h;
  EXPECT_EQ(bucket.acquire(1024, later), 0ns);
  EXPECT_GT(bucket.acquire(1, later), 0ns);
}

// ---- Paced copies through writers

// A writer that records each write; `accept` caps what one write
// takes (0: the write takes nothing).
struct RecordingWriter {
  explicit RecordingWriter(net::any_io_executor on, std::size_t cap = SIZE_MAX)
      : executor(std::move(on)), accept(cap) {}

  net::any_io_executor executor;
  std::size_t accept;
  std::vector<std::size_t> writes;

  net::any_io_executor get_executor() { return executor; }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    const std::size_t n = std::min(net::buffer_size(buffers), accept);
    writes.push_back(n);
    return net::post(executor, net::append(std::forward<Token>(token), ErrorCode(), n));
  }
};

TEST(CopyLimited, SendsInChunksOfTheCapacity) {
  net::io_context io;
  TokenBucket bucket = TokenBucket::from_kbps(100);  // capacity 16384
  RecordingWriter writer{io.get_executor()};
  const std::string body(40000, 'b');
  auto got = run_await(io, network::copy_limited(body, writer, bucket));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, 40000u);
  EXPECT_EQ(writer.writes, (std::vector<std::size_t>{16384, 16384, 7232}));

  // A write that takes part of a chunk is followed by one for the rest.
  RecordingWriter partial{io.get_executor(), 1000};
  TokenBucket fresh = TokenBucket::from_kbps(100);
  auto split = run_await(io, network::copy_limited(std::string(2500, 'p'), partial, fresh));
  ASSERT_TRUE(split.ok()) << split.error();
  EXPECT_EQ(partial.writes, (std::vector<std::size_t>{1000, 1000, 500}));
}

TEST(CopyLimited, EmptySlicesAndWritesThatTakeNothing) {
  net::io_context io;
  TokenBucket bucket = TokenBucket::from_kbps(1);
  RecordingWriter writer{io.get_executor()};
  auto empty = run_await(io, network::copy_limited("", writer, bucket));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 0u);
  EXPECT_TRUE(writer.writes.empty());
  EXPECT_EQ(bucket.tokens(), bucket.capacity());

  RecordingWriter stuck{io.get_executor(), 0};
  auto got = run_await(io, network::copy_limited("abc", stuck, bucket));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "failed to write whole buffer");
  auto chunk = run_await(io, forward_body_chunk(stuck, "abc", nullptr));
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error(), "failed to write whole buffer");
}

// A connected pair of loopback sockets on an io_context of their own.
struct SocketPair {
  net::io_context io;
  brelvo::testing::SocketPair sockets{io};
  tcp::socket& near = sockets.client;
  tcp::socket& far = sockets.server;
};

net::awaitable<std::string> read_to_eof(tcp::socket& socket) {
  std::string out;
  std::array<char, 65536> chunk;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(chunk), base::use_result);
    out.append(chunk.data(), n);
    if (ec) co_return out;
  }
}

TEST(CopyLimited, ARealTransferRunsAtTheConfiguredRate) {
  // 64 KiB/s with a 16 KiB bucket: after the first 16 KiB, 64 KiB take a
  // second. The bucket can never let more through than capacity + rate × t,
  // so the transfer cannot be faster than that; slower only by scheduling.
  SocketPair pair;
  TokenBucket bucket = TokenBucket::from_kbps(64);
  std::string body(16384 + 65536, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + 7);
  std::string received;
  net::co_spawn(
      pair.io, [&]() -> net::awaitable<void> { received = co_await read_to_eof(pair.far); },
      rethrow);
  const auto start = std::chrono::steady_clock::now();
  auto sent = run_await(pair.io, [&]() -> net::awaitable<Result<std::size_t>> {
    auto got = co_await network::copy_limited(body, pair.near, bucket);
    pair.near.shutdown(net::socket_base::shutdown_send);
    co_return got;
  }());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, body.size());
  EXPECT_EQ(received, body);
  const double rate = 65536 / seconds;  // bytes beyond the first burst, per second
  EXPECT_LE(rate, 65536 * 1.02) << seconds << " s";
  EXPECT_GE(rate, 65536 / 4.0) << seconds << " s";
}

TEST(ForwardBodyChunk, WritesEverythingUpstreamWithOrWithoutABucket) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "plain");
    SocketPair pair;
    auto upstream = make_tcp_io(std::move(pair.near));
    const std::string body(50000, 'u');
    std::optional<TokenBucket> bucket;
    if (paced) bucket = TokenBucket::from_kbps(100000);
    std::string received;
    net::co_spawn(
        pair.io, [&]() -> net::awaitable<void> { received = co_await read_to_eof(pair.far); },
        rethrow);
    auto sent = run_await(pair.io, [&]() -> net::awaitable<Result<>> {
      auto got = co_await forward_body_chunk(*upstream, body, bucket ? &*bucket : nullptr);
      co_await upstream->async_shutdown(base::use_result);
      co_return got;
    }());
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(received, body);
  }
}

TEST(ForwardBodyChunk, AWriteToAClientThatResetFailsWithItsText) {
  SocketPair pair;
  force_reset(pair.far);
  pair.far.close();
  const std::string chunk(1 << 20, 'c');
  auto got = run_await(pair.io, [&]() -> net::awaitable<Result<>> {
    for (;;) {  // the first writes may still land in the socket buffer
      auto sent = co_await forward_body_chunk(pair.near, chunk, nullptr);
      if (!sent) co_return sent;
    }
  }());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error() == "Connection reset by peer (os error 104)" ||
              got.error() == "Broken pipe (os error 32)")
      << got.error();
}

// ---- Cuts, as the client sees them

TEST(Cuts, ResetAndCloseLookDifferentToTheClient) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    SocketPair pair;
    if (reset) force_reset(pair.far);
    pair.far.close();
    ErrorCode ec;
    char byte;
    pair.near.read_some(net::buffer(&byte, 1), ec);
    const ErrorCode want =
        reset ? ErrorCode(net::error::connection_reset) : ErrorCode(net::error::eof);
    EXPECT_EQ(ec, want) << ec.message();
  }
}

TEST(Cuts, AClientTimeoutHoldEndsWhenTheClientActsOrTimeRunsOut) {
  enum class Client { SendsAByte, Closes, StaysSilent };
  for (Client client : {Client::SendsAByte, Client::Closes, Client::StaysSilent}) {
    SCOPED_TRACE(static_cast<int>(client));
    SocketPair pair;
    bool held = false;
    // Only the silent client must wait for the limit.
    const auto limit = client == Client::StaysSilent ? 50ms : network::kClientTimeoutHold;
    net::co_spawn(
        pair.io,
        [&]() -> net::awaitable<void> {
          co_await network::hold_client(pair.far, limit);
          held = true;
        },
        rethrow);
    if (client == Client::SendsAByte) net::write(pair.near, net::buffer(std::string("xy")));
    if (client == Client::Closes) pair.near.close();
    pair.io.run_for(20s);
    EXPECT_TRUE(held);
    if (client == Client::SendsAByte) {
      // One byte was taken and dropped; the rest is still queued.
      char rest = 0;
      net::read(pair.far, net::buffer(&rest, 1));
      EXPECT_EQ(rest, 'y');
    }
    if (client == Client::StaysSilent) {
      // The hold wrote nothing and left the connection open.
      EXPECT_EQ(pair.near.available(), 0u);
      net::write(pair.far, net::buffer(std::string("z")));
      char got = 0;
      net::read(pair.near, net::buffer(&got, 1));
      EXPECT_EQ(got, 'z');
    }
  }
}

}  // namespace
}  // namespace brelvo::proxy
