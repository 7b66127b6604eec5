#include "proxy/exchange/network.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "model/json_codec.h"
#include "model/json_reader.h"
#include "rules/decision.h"

namespace brelvo::proxy {
namespace {

namespace json = model::json;

constexpr double kMinCapacity = 1024.0;
constexpr double kMaxCapacity = 16384.0;

using Field = json::Field<NetworkConfig>;
constexpr auto kDefault = json::Presence::Default;
constexpr std::array<Field, 6> kFields = {{
    {"delayMs", kDefault,
     [](NetworkConfig& c, json::Value& v) { return json::assign(c.delay_ms, json::read_u64(v)); }},
    {"timeout", kDefault,
     [](NetworkConfig& c, json::Value& v) { return json::assign(c.timeout, json::read_bool(v)); }},
    {"close", kDefault,
     [](NetworkConfig& c, json::Value& v) { return json::assign(c.close, json::read_bool(v)); }},
    {"reset", kDefault,
     [](NetworkConfig& c, json::Value& v) { return json::assign(c.reset, json::read_bool(v)); }},
    {"uploadKbps", kDefault,
     [](NetworkConfig& c, json::Value& v) {
       return json::assign(c.upload_kbps, json::read_u64(v));
     }},
    {"downloadKbps", kDefault,
     [](NetworkConfig& c, json::Value& v) {
       return json::assign(c.download_kbps, json::read_u64(v));
     }},
}};

std::optional<TokenBucket> limiter(std::uint64_t kbps) {
  if (kbps == 0) return std::nullopt;
  return TokenBucket::from_kbps(kbps);
}

}  // namespace

// ---- TokenBucket

TokenBucket::TokenBucket(double rate, Clock::time_point now)
    : rate_(rate),
      capacity_(std::clamp(rate, kMinCapacity, kMaxCapacity)),
      tokens_(capacity_),
      last_(now) {}

TokenBucket TokenBucket::from_kbps(std::uint64_t kbps, Clock::time_point now) {
  return TokenBucket(static_cast<double>(kbps) * 1024.0, now);
}

std::chrono::nanoseconds TokenBucket::acquire(std::size_t bytes, Clock::time_point now) {
  const double elapsed = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
  last_ = now;
  tokens_ = std::min(capacity_, tokens_ + elapsed * rate_);
  const double wanted = static_cast<double>(bytes);
  if (tokens_ >= wanted) {
    tokens_ -= wanted;
    return std::chrono::nanoseconds(0);
  }
  // The shortfall is paid by the wait: the bucket goes into debt, and the
  // tokens that accrue while the caller sleeps repay it instead of being
  // credited a second time.
  const double wait_ns = (wanted - tokens_) / rate_ * 1e9;
  tokens_ -= wanted;
  constexpr double kMaxNs = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::llround(std::min(wait_ns, kMaxNs))));
}

std::size_t TokenBucket::chunk_size() const {
  const double whole = std::floor(capacity_);
  return static_cast<std::size_t>(std::clamp(whole, 1.0, kMaxCapacity));
}

// ---- NetworkConfig

Result<NetworkConfig> NetworkConfig::parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::move(value).take_error();
  NetworkConfig config;
  auto read = json::read_record(*value, "struct NetworkConfig", kFields, config);
  if (!read) return std::move(read).take_error();
  return config;
}

bool NetworkConfig::has_effect() const {
  return delay_ms != 0 || timeout || close || reset || upload_kbps != 0 || download_kbps != 0;
}

std::optional<DisconnectKind> NetworkConfig::disconnect_kind() const {
  if (reset) return DisconnectKind::ConnectionReset;
  if (close) return DisconnectKind::ConnectionClosed;
  if (timeout) return DisconnectKind::ClientTimeout;
  return std::nullopt;
}

std::optional<TokenBucket> NetworkConfig::upload_limiter() const { return limiter(upload_kbps); }
std::optional<TokenBucket> NetworkConfig::download_limiter() const {
  return limiter(download_kbps);
}

// ---- Cuts

std::string breaker_error(DisconnectKind kind) {
  switch (kind) {
    case DisconnectKind::ClientTimeout:
      return "No response from Brelvo network rule (client timeout)";
    case DisconnectKind::ConnectionClosed:
      return "Disconnected by Brelvo network rule (connection closed)";
    case DisconnectKind::ConnectionReset:
      return "Disconnected by Brelvo network rule (connection reset)";
  }
  return {};
}

// ---- Rule lookup

namespace network {

std::optional<NetworkMatch> network_of(const model::Rule& rule) {
  auto config = NetworkConfig::parse(rule.target);
  if (!config || !config->has_effect()) return std::nullopt;
  return NetworkMatch{*config, rule};
}

std::optional<NetworkMatch> network_for(const std::vector<model::Rule>& rules,
                                        std::string_view host, std::string_view path) {
  const rules::Evaluation evaluation = rules::evaluate(rules, host, 0, path, {});
  if (!evaluation.network) return std::nullopt;
  return network_of(*evaluation.network);
}

}  // namespace network

}  // namespace brelvo::proxy
