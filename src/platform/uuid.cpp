#include "platform/uuid.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brelvo::platform {
namespace {

// Each thread draws random bytes for many identifiers at once: a call into
// the generator costs far more than the 16 bytes it hands out (it locks,
// checks for a fork and reseeding, and runs the cipher over its state).
constexpr std::size_t kIdsPerDraw = 64;

// Counts forks, so that a child never hands out bytes its parent drew too.
std::atomic<unsigned> fork_generation{0};

void count_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct RandomBytes {
  unsigned char bytes[16 * kIdsPerDraw];
  std::size_t taken = sizeof bytes;  // all taken: draw before the first use
  unsigned generation = 0;

  void take16(unsigned char* out) {
    const unsigned now = fork_generation.load(std::memory_order_relaxed);
    if (taken == sizeof bytes || generation != now) {
      if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::fputs("fatal: random number generator failed\n", stderr);
        std::abort();
      }
      taken = 0;
      generation = now;
    }
    std::memcpy(out, bytes + taken, 16);
    // The bytes handed out are not kept.
    std::memset(bytes + taken, 0, 16);
    taken += 16;
  }
};

}  // namespace

std::string uuid_v4() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, count_fork);
  (void)registered;
  thread_local RandomBytes random;
  unsigned char b[16];
  random.take16(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  // Written into a buffer and copied once: a string grown a byte at a time
  // cost more than drawing the random bytes.
  char text[36];
  std::size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[b[i] >> 4];
    text[at++] = kHex[b[i] & 0x0f];
  }
  return std::string(text, sizeof text);
}

}  // namespace brelvo::platform
