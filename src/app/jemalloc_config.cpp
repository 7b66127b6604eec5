// jemalloc's options for the shipped program, read by jemalloc when the
// process starts; only linked where jemalloc replaces malloc (CMakeLists.txt).
//
// A burst of connections frees most of what it allocated, but jemalloc
// returns freed pages to the system only while the arena that holds them
// keeps being used, so an idle proxy kept the burst's peak. Background
// threads purge idle arenas on their own, and the decay times give pages
// back a second or two after they were last freed. What a thread's own
// cache holds is not purged while the thread is idle, so the caches keep
// only small objects, not the 17 KiB TLS record buffers.
//
// Buffers of 1 MiB and more (a large body's capture, its flow's row) are
// allocated by one network thread and often freed by another (the store's
// writer). In the network threads' own arenas each arena kept such buffers
// freed for up to the decay time, and only that arena could use them again:
// with many arenas most of a large-body load's peak was freed memory. They
// go to jemalloc's one arena for large requests instead, shared by every
// thread, so a buffer freed anywhere serves the next one.
//
// Eight arenas, not jemalloc's four per processor: with two network threads
// per processor each thread had an arena of its own, and each arena keeps
// its own partly used slabs, freed pages and metadata. A burst of 2,000
// tunnels on 15 processors peaked about 12 MB higher with 60 arenas, and
// the proxy at rest held 4-5 MB more. Small objects come from the threads'
// caches, so the threads that share an arena seldom meet on its locks; a
// proxy pinned to two processors gets eight arenas by jemalloc's own rule.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

extern "C" {
extern const char* malloc_conf;
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:1000,tcache_max:4096,"
    "oversize_threshold:1048576,narenas:8";

// jemalloc's own calls, which its header would declare.
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);
void* mallocx(std::size_t size, int flags);
void dallocx(void* ptr, int flags);
}

namespace {

// The arena for large requests. jemalloc purges every buffer freed there at
// once (unless that arena's decay is off), so each next buffer was faulted
// in anew: at hundreds of large bodies a second that cost more CPU time
// than the sharing saved. Its pages are kept instead (the dirty ones become
// lazily freed after a second, and stay so), and a thread of ours purges
// the arena whole once a second has passed without a large allocation, so
// that an idle proxy gives them back as it does the other arenas' pages.
class LargeArena {
 public:
  LargeArena() {
    // The arena is made by the first request that goes to it; its index is
    // the one that request's pointer belongs to.
    void* probe = mallocx(std::size_t{2} << 20, 0);
    if (!probe) return;
    std::size_t index_size = sizeof(index_);
    const int looked_up = mallctl("arenas.lookup", &index_, &index_size, &probe, sizeof(probe));
    dallocx(probe, 0);
    if (looked_up != 0) return;
    if (!set_decay("dirty", 1000) || !set_decay("muzzy", -1)) return;
    std::snprintf(purge_, sizeof(purge_), "arena.%u.purge", index_);
    std::snprintf(allocations_, sizeof(allocations_), "stats.arenas.%u.large.nmalloc", index_);
    // Lives as long as the process; it holds nothing that exit must wait for.
    std::thread([this] { purge_when_idle(); }).detach();
  }

 private:
  bool set_decay(const char* kind, ssize_t ms) {
    char name[64];
    std::snprintf(name, sizeof(name), "arena.%u.%s_decay_ms", index_, kind);
    return mallctl(name, nullptr, nullptr, &ms, sizeof(ms)) == 0;
  }

  // Large allocations made so far; none when the statistics cannot be read
  // (the arena is then purged every second, busy or not).
  std::optional<std::uint64_t> allocations() {
    std::uint64_t epoch = 1;
    (void)mallctl("epoch", nullptr, nullptr, &epoch, sizeof(epoch));  // refreshes the statistics
    std::uint64_t count = 0;
    std::size_t count_size = sizeof(count);
    if (mallctl(allocations_, &count, &count_size, nullptr, 0) != 0) return std::nullopt;
    return count;
  }

  [[noreturn]] void purge_when_idle() {
    std::optional<std::uint64_t> seen = allocations();
    bool purged = false;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::optional<std::uint64_t> now = allocations();
      if (now && now != seen) {
        seen = now;
        purged = false;
      } else if (!purged || !now) {
        (void)mallctl(purge_, nullptr, nullptr, nullptr, 0);
        purged = true;
      }
    }
  }

  unsigned index_ = 0;
  char purge_[64] = {};
  char allocations_[64] = {};
};

// Before main, so that the arena is set up before the proxy's first large
// body.
LargeArena large_arena;

}  // namespace
