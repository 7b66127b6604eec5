// Loop detection: which request targets are this proxy itself.
#include "proxy/exchange/self_target.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brelvo::proxy {
namespace {

constexpr std::uint16_t kListen = 9090;

struct Case {
  std::string host;
  std::uint16_t port;
  bool self;
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " port " + std::to_string(c.port));
    EXPECT_EQ(targets_this_proxy(c.host, c.port, kListen), c.self);
  }
}

TEST(TargetsThisProxy, LocalNamesAndLiterals) {
  check_cases({
      // Names.
      {"localhost", kListen, true},
      {"LocalHost", kListen, true},
      {"localhost.", kListen, true},
      {"app.localhost", kListen, true},
      {"a.b.LOCALHOST.", kListen, true},
      {"localhost..", kListen, false},
      {"notlocalhost", kListen, false},
      {"localhost.example", kListen, false},
      {"localhostx", kListen, false},
      {"example.com", kListen, false},
      {"", kListen, false},
      {".", kListen, false},
      // IPv4 loopback and wildcard, in every form the resolver reads.
      {"127.0.0.1", kListen, true},
      {"127.255.10.2", kListen, true},
      {"127.0.0.1.", kListen, true},
      {"0.0.0.0", kListen, true},
      {"127.1", kListen, true},
      {"2130706433", kListen, true},
      {"0x7f.0.0.1", kListen, true},
      {"0177.0.0.1", kListen, true},
      {"0", kListen, true},
      {"128.0.0.1", kListen, false},
      {"126.255.255.255", kListen, false},
      {"0.0.0.1", kListen, false},
      {"192.0.2.1", kListen, false},
      {"8.8.8.8", kListen, false},
      {"127.0.0.1 x", kListen, false},
      {"127.0.0.256", kListen, false},
      // IPv6, with and without brackets.
      {"::1", kListen, true},
      {"[::1]", kListen, true},
      {"[0:0:0:0:0:0:0:1]", kListen, true},
      {"::", kListen, true},
      {"[::]", kListen, true},
      {"::ffff:127.0.0.1", kListen, true},
      {"[::FFFF:7f00:1]", kListen, true},
      {"[::ffff:0.0.0.0]", kListen, true},
      {"::ffff:8.8.8.8", kListen, false},
      {"::2", kListen, false},
      {"[2001:db8::1]", kListen, false},
      {"[::1", kListen, false},
      {"::1]", kListen, false},
      {"[localhost]", kListen, false},
      {"[127.0.0.1]", kListen, false},
      {"[::1].", kListen, false},
      // Only the proxy's own port is a loop.
      {"localhost", 80, false},
      {"127.0.0.1", 9091, false},
      {"[::1]", 443, false},
  });
}

TEST(TargetsThisProxy, NoPortZero) {
  EXPECT_FALSE(targets_this_proxy("127.0.0.1", 0, 0));
  EXPECT_TRUE(targets_this_proxy("127.0.0.1", 1, 1));
}

// The first address of this host's interfaces that is not a loopback one,
// per family, as text.
struct InterfaceAddresses {
  std::optional<std::string> v4, v6;
};

InterfaceAddresses interface_addresses() {
  InterfaceAddresses out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET && !out.v4) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      out.v4 = text;
    } else if (entry->ifa_addr->sa_family == AF_INET6 && !out.v6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) continue;
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      out.v6 = text;
    }
  }
  ::freeifaddrs(list);
  return out;
}

TEST(TargetsThisProxy, AddressesOfThisHostsInterfaces) {
  const InterfaceAddresses mine = interface_addresses();
  if (!mine.v4 && !mine.v6) GTEST_SKIP() << "this host has no address besides loopback";
  std::vector<Case> cases;
  if (mine.v4) {
    cases.push_back({*mine.v4, kListen, true});
    cases.push_back({*mine.v4 + ".", kListen, true});
    cases.push_back({"::ffff:" + *mine.v4, kListen, true});
    cases.push_back({*mine.v4, kListen + 1, false});
  }
  if (mine.v6) {
    cases.push_back({*mine.v6, kListen, true});
    cases.push_back({"[" + *mine.v6 + "]", kListen, true});
    cases.push_back({"[" + *mine.v6 + "]", kListen - 1, false});
  }
  check_cases(cases);
}

}  // namespace
}  // namespace brelvo::proxy
