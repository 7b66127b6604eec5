#include "proxy/tls/crypto_context.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

namespace brelvo::proxy {
namespace {

struct Slots {
  std::mutex mutex;
  std::array<OSSL_LIB_CTX*, kMaxCryptoSlots> library{};  // made on first use, never freed
  std::array<unsigned, kMaxCryptoSlots> users{};         // threads holding each slot
  std::size_t count = 0;                                 // slots in use: one per network thread
};

Slots& slots() {
  static Slots* all = [] {
    auto* made = new Slots;  // never freed: contexts outlive every thread
    const std::size_t threads =
        std::size_t{kNetworkThreadsPerProcessor} * std::thread::hardware_concurrency();
    made->count = std::clamp<std::size_t>(threads, 1, kMaxCryptoSlots);
    return made;
  }();
  return *all;
}

// A thread's hold on its slot, whose context becomes the thread's default;
// given back when the thread ends.
class SlotHold {
 public:
  SlotHold() {
    // The library reads its configuration into its global context once, on
    // its first initialisation: make sure that happens before this thread
    // gets a default of its own.
    OPENSSL_init_ssl(0, nullptr);
    Slots& all = slots();
    std::lock_guard lock(all.mutex);
    // The least used slot: a free one while there is one.
    slot_ = static_cast<std::size_t>(
        std::min_element(all.users.begin(),
                         all.users.begin() + static_cast<std::ptrdiff_t>(all.count)) -
        all.users.begin());
    ++all.users[slot_];
    if (!all.library[slot_]) all.library[slot_] = OSSL_LIB_CTX_new();
    library_ = all.library[slot_];
    if (library_) OSSL_LIB_CTX_set0_default(library_);
  }
  ~SlotHold() {
    Slots& all = slots();
    std::lock_guard lock(all.mutex);
    --all.users[slot_];
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

  std::size_t slot() const { return slot_; }

 private:
  std::size_t slot_ = 0;
  OSSL_LIB_CTX* library_ = nullptr;
};

}  // namespace

std::size_t crypto_slot() {
  thread_local SlotHold hold;
  return hold.slot();
}

OSSL_LIB_CTX* crypto_library(std::size_t slot) {
  Slots& all = slots();
  std::lock_guard lock(all.mutex);
  return slot < kMaxCryptoSlots ? all.library[slot] : nullptr;
}

}  // namespace brelvo::proxy
