#include "proxy/listener/peer_filter.h"

#include <cstdint>

#include "platform/stderr_line.h"
#include "proxy/exchange/background_error.h"

namespace brelvo::proxy {
namespace {

bool served_v4(const boost::asio::ip::address_v4& address) {
  const std::uint32_t a = address.to_uint();
  auto in = [a](std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  return in(0x7F000000, 8)       // 127.0.0.0/8
         || in(0x0A000000, 8)    // 10.0.0.0/8
         || in(0xAC100000, 12)   // 172.16.0.0/12
         || in(0xC0A80000, 16)   // 192.168.0.0/16
         || in(0xA9FE0000, 16);  // 169.254.0.0/16
}

}  // namespace

bool is_served_peer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return served_v4(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped())
    return served_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  if (v6.is_loopback()) return true;
  const auto bytes = v6.to_bytes();
  if ((bytes[0] & 0xFE) == 0xFC) return true;                      // fc00::/7
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return false;
}

std::string refusal_text(const boost::asio::ip::address& address, std::uint64_t suppressed) {
  return "refused client " + address.to_string() +
         platform::LineLimiter::suppressed_note(suppressed) +
         ": only loopback, private, link-local and unique-local addresses are served";
}

void report_refused_client(const boost::asio::ip::address& address) {
  // A host on the open internet can connect as often as it likes; one line
  // per second is enough to tell that it does.
  static platform::LineLimiter limiter;
  const auto suppressed = limiter.admit(platform::LineLimiter::Clock::now());
  if (!suppressed) return;
  report_background_error(BackgroundWork::Connection, refusal_text(address, *suppressed));
}

}  // namespace brelvo::proxy
