// Each thread doing TLS work gets a library context of its own, and the TLS
// configurations follow the thread's context.
#include "proxy/tls/crypto_context.h"

#include <openssl/crypto.h>

#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/connection/tls_server.h"
#include "proxy/upstream/upstream_tls.h"

namespace brelvo::proxy {
namespace {

struct Seen {
  std::size_t slot = kMaxCryptoSlots;
  OSSL_LIB_CTX* library = nullptr;
  OSSL_LIB_CTX* thread_default = nullptr;
  const void* server = nullptr;
  const void* upstream = nullptr;
};

Seen look() {
  Seen seen;
  seen.slot = crypto_slot();
  seen.library = crypto_library(seen.slot);
  seen.thread_default = OSSL_LIB_CTX_set0_default(nullptr);  // null: only reads it
  auto server = tls_server_context();
  if (server) seen.server = server.value()->native_handle();
  seen.upstream = upstream_tls_context()->native_handle();
  return seen;
}

TEST(CryptoContext, ThreadsAtWorkTogetherEachUseTheirOwn) {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 3) GTEST_SKIP() << "needs three processors";
  constexpr std::size_t kThreads = 2;  // the test's own thread may hold a slot too
  std::vector<Seen> seen(kThreads);
  std::barrier all_hold(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = look();
      EXPECT_EQ(look().server, seen[i].server);  // made once per context
      all_hold.arrive_and_wait();                // nobody gives a slot back before all took one
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::size_t> slots;
  std::set<const void*> servers, upstreams;
  for (const Seen& s : seen) {
    ASSERT_NE(s.library, nullptr);
    EXPECT_EQ(s.thread_default, s.library);
    ASSERT_NE(s.server, nullptr);
    slots.insert(s.slot);
    servers.insert(s.server);
    upstreams.insert(s.upstream);
  }
  EXPECT_EQ(slots.size(), kThreads);
  EXPECT_EQ(servers.size(), kThreads);
  EXPECT_EQ(upstreams.size(), kThreads);
}

TEST(CryptoContext, AnEndedThreadsContextServesTheNextThread) {
  Seen first, second;
  std::thread([&] { first = look(); }).join();
  std::thread([&] { second = look(); }).join();
  EXPECT_EQ(second.slot, first.slot);
  EXPECT_EQ(second.library, first.library);
  EXPECT_EQ(second.server, first.server);
  EXPECT_EQ(second.upstream, first.upstream);
}

}  // namespace
}  // namespace brelvo::proxy
