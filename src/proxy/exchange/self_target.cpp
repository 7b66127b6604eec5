#include "proxy/exchange/self_target.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace brelvo::proxy {
namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;

// Addresses come and go (DHCP, VPNs, a cable plugged in); reading them anew
// now and then is enough, as a stale entry only misses or flags a loop for
// these few seconds.
constexpr auto kInterfaceRefresh = std::chrono::seconds(5);

// IPv6 addresses without their scope, so that a link-local address matches
// whichever interface it was written with.
ip::address_v6 without_scope(const ip::address_v6& address) {
  return ip::address_v6(address.to_bytes());
}

std::vector<ip::address> read_interface_addresses() {
  std::vector<ip::address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      out.emplace_back(ip::address_v4(ntohl(v4->sin_addr.s_addr)));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::copy_n(v6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
      out.emplace_back(ip::address_v6(bytes));
    }
  }
  ::freeifaddrs(list);
  return out;
}

bool is_interface_address(const ip::address& address) {
  static std::mutex mutex;
  static std::optional<Clock::time_point> read_at;  // guarded by mutex
  static std::vector<ip::address> addresses;        // guarded by mutex
  std::lock_guard lock(mutex);
  const auto now = Clock::now();
  if (!read_at || now - *read_at >= kInterfaceRefresh) {
    addresses = read_interface_addresses();
    read_at = now;
  }
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

bool is_this_host(const ip::address_v4& address) {
  const std::uint32_t value = address.to_uint();
  if ((value >> 24) == 127 || value == 0) return true;  // 127.0.0.0/8, 0.0.0.0
  return is_interface_address(ip::address(address));
}

bool is_this_host(const ip::address_v6& scoped) {
  const ip::address_v6 address = without_scope(scoped);
  if (address.is_v4_mapped()) return is_this_host(ip::make_address_v4(ip::v4_mapped, address));
  if (address.is_loopback() || address.is_unspecified()) return true;  // ::1, ::
  return is_interface_address(ip::address(address));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An IPv4 address in a form the resolver takes without a lookup: the dotted
// quad, and the shorter, octal and hexadecimal forms ("127.1",
// "0x7f.0.0.1", "2130706433"). The characters are checked first, as
// inet_aton also accepts trailing text after a blank.
std::optional<ip::address_v4> numeric_v4(const std::string& name) {
  const bool plausible = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x' || c == '.';
  });
  if (!plausible) return std::nullopt;
  in_addr parsed{};
  if (::inet_aton(name.c_str(), &parsed) == 0) return std::nullopt;
  return ip::address_v4(ntohl(parsed.s_addr));
}

}  // namespace

bool targets_this_proxy(std::string_view host, std::uint16_t port, std::uint16_t listen_port) {
  if (port == 0 || port != listen_port) return false;
  boost::system::error_code ec;
  if (!host.empty() && host.front() == '[') {
    // Brackets hold an IPv6 literal and nothing else.
    if (host.size() < 2 || host.back() != ']') return false;
    const auto address = ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    return !ec && is_this_host(address);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  const std::string name = ascii_lower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  const auto address = ip::make_address(name, ec);
  if (!ec) return address.is_v4() ? is_this_host(address.to_v4()) : is_this_host(address.to_v6());
  if (const auto v4 = numeric_v4(name)) return is_this_host(*v4);
  return false;
}

}  // namespace brelvo::proxy
