#pragma once
// Network rules: simulated bad networks for matching requests. A rule of
// kind "network" carries a NetworkConfig (a delay, upload and download caps,
// or a cut); this header reads it, finds the rule that applies to a request,
// paces bytes with a per-exchange TokenBucket, and holds the client of a
// time-out cut. A reset cut is proxy::force_reset (proxy/exchange/local_answer.h)
// followed by closing the client; a close cut is the close alone. When the
// forwarding applies each of them is the forwarding's business.
//
// Everything here runs on the calling connection task; a bucket belongs to
// one exchange and is never shared, and a throttled copy sleeps on the
// runtime's timer, holding no thread while it waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/result.h"
#include "base/use_result.h"
#include "model/records.h"
#include "proxy/upstream/proxy_io.h"

namespace brelvo::proxy {

// A byte-rate limiter. The bucket holds up to `capacity` tokens (bytes) and
// gains `rate` tokens per second; a new bucket is full, so the first burst of
// one capacity passes at once. A shortfall is paid by waiting: the tokens that
// accrue during the wait are already spent, so a steady transfer runs at
// `rate` bytes per second.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // A bucket of `kbps` × 1024 bytes per second (kbps > 0), holding between
  // 1024 and 16384 bytes: capacity = the rate clamped to that range.
  static TokenBucket from_kbps(std::uint64_t kbps, Clock::time_point now = Clock::now());

  // Refills for the time since the previous call and takes `bytes` tokens.
  // Returns how long the caller must wait before sending them: zero when the
  // bucket held enough, else the time the missing tokens take to accrue.
  // A clock that went backwards counts as no time passed.
  std::chrono::nanoseconds acquire(std::size_t bytes, Clock::time_point now = Clock::now());

  double rate() const { return rate_; }
  double capacity() const { return capacity_; }
  // Negative while a wait that acquire() returned is still being paid.
  double tokens() const { return tokens_; }
  // The chunk size of a paced copy: the capacity, at least 1, at most 16384.
  std::size_t chunk_size() const;

 private:
  TokenBucket(double rate, Clock::time_point now);

  double rate_;      // bytes per second
  double capacity_;  // most tokens held
  double tokens_;    // tokens now held
  Clock::time_point last_;
};

// The kind of cut, in this order. When a configuration sets several flags
// the cut is reset before close before time-out.
enum class DisconnectKind { ClientTimeout, ConnectionClosed, ConnectionReset };

// The configuration of a network rule, read from the rule's target.
struct NetworkConfig {
  std::uint64_t delay_ms = 0;       // "delayMs": wait before the request goes upstream
  bool timeout = false;             // "timeout": cut as a client time-out
  bool close = false;               // "close": cut by closing the client connection
  bool reset = false;               // "reset": cut by resetting the client connection
  std::uint64_t upload_kbps = 0;    // "uploadKbps": request cap, 1024 B/s units; 0 = none
  std::uint64_t download_kbps = 0;  // "downloadKbps": response cap, same unit

  // Reads the JSON object (every key optional, unknown keys skipped) or the
  // array of the six values in the order above (trailing ones may be left
  // off). Fails on a repeated key ("duplicate field `close`"), a value of the
  // wrong type, null included, more than six array values, and anything but
  // white space after the value; the expected-type name is
  // "struct NetworkConfig".
  static Result<NetworkConfig> parse(std::string_view json);

  // Any number non-zero or any flag set.
  bool has_effect() const;
  // The cut this configuration asks for, if any.
  std::optional<DisconnectKind> disconnect_kind() const;
  // A new bucket for uploadKbps / downloadKbps, or none when it is 0.
  std::optional<TokenBucket> upload_limiter() const;
  std::optional<TokenBucket> download_limiter() const;

  bool operator==(const NetworkConfig&) const = default;
};

// The flow error text of a cut:
//   ClientTimeout     "No response from Brelvo network rule (client timeout)"
//   ConnectionClosed  "Disconnected by Brelvo network rule (connection closed)"
//   ConnectionReset   "Disconnected by Brelvo network rule (connection reset)"
std::string breaker_error(DisconnectKind kind);

namespace network {

// How long a client-time-out cut holds a client at most.
inline constexpr std::chrono::seconds kClientTimeoutHold{120};

struct NetworkMatch {
  NetworkConfig config;
  model::Rule rule;  // a copy, for the rule hit
};

// The network rule `rule` as it applies: its target read as a NetworkConfig
// (a target that does not read counts as the default), or nothing when the
// configuration has no effect.
std::optional<NetworkMatch> network_of(const model::Rule& rule);

// The first enabled rule of kind exactly "network" whose pattern matches
// host + path (the path with its query), in list order, as network_of reads
// it. The first matching rule decides: nothing is returned when its
// configuration has no effect, and later rules are not looked at. The rule
// comes from rules::evaluate, as a proxied request's does.
std::optional<NetworkMatch> network_for(const std::vector<model::Rule>& rules,
                                        std::string_view host, std::string_view path);

// Holds a client whose exchange is cut as a client time-out: waits until a
// read of one byte from `client` completes (a byte, which is discarded, end
// of stream or an error) or `limit` has passed, whichever is first. Writes
// nothing. `client` is any Asio read stream (TCP socket, TLS stream).
template <class Stream>
boost::asio::awaitable<void> hold_client(
    Stream& client, std::chrono::steady_clock::duration limit = kClientTimeoutHold) {
  using namespace boost::asio::experimental::awaitable_operators;
  char byte = 0;
  boost::asio::steady_timer timer(client.get_executor(), limit);
  co_await (client.async_read_some(boost::asio::buffer(&byte, 1), base::use_result) ||
            timer.async_wait(base::use_result));
}

// Sends all of `bytes` through `writer` at the bucket's pace: in chunks of
// the bucket's chunk size, each paid for with acquire() (sleeping for the
// wait it returns) and written whole. Returns the number of bytes
// written, or the text of the first write error ("failed to
// write whole buffer" for a write that took no bytes); bytes already written
// stay written. An empty slice writes nothing and never sleeps.
template <class Writer>
boost::asio::awaitable<Result<std::size_t>> copy_limited(std::string_view bytes, Writer& writer,
                                                         TokenBucket& bucket) {
  const std::size_t chunk_size = bucket.chunk_size();
  std::optional<boost::asio::steady_timer> timer;
  std::size_t total = 0;
  while (!bytes.empty()) {
    const std::string_view chunk = bytes.substr(0, chunk_size);
    bytes.remove_prefix(chunk.size());
    if (const auto wait = bucket.acquire(chunk.size()); wait.count() > 0) {
      if (!timer) timer.emplace(writer.get_executor());
      timer->expires_after(wait);
      co_await timer->async_wait(base::use_result);
    }
    const WriteOutcome wrote = co_await write_whole(writer, boost::asio::buffer(chunk));
    total += wrote.written;
    if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  }
  co_return total;
}

}  // namespace network

// Writes all of `chunk`, one chunk of a streamed body, to `Client` (any Asio
// write stream): paced through `bucket` when one is given, else in one
// write-all. Returns the error's text on failure.
template <class Client>
boost::asio::awaitable<Result<>> forward_body_chunk(Client& client, std::string_view chunk,
                                                    TokenBucket* bucket) {
  if (bucket) {
    auto sent = co_await network::copy_limited(chunk, client, *bucket);
    if (!sent) co_return std::move(sent).take_error();
    co_return Result<>();
  }
  const WriteOutcome wrote = co_await write_whole(client, boost::asio::buffer(chunk));
  if (wrote.ec) co_return Error{io_error_text(wrote.ec)};
  co_return Result<>();
}

}  // namespace brelvo::proxy
