#pragma once
// The calling thread's allocator cache.
//
// Where jemalloc replaces malloc (the shipped program), every thread keeps
// a cache of freed small objects for its next allocations. That cache is
// trimmed only as the thread allocates again, so a thread that served a
// burst of connections and then sits idle keeps a megabyte or so of freed
// memory out of reach of the allocator's purging.

namespace brelvo::platform {

// Gives what the calling thread's allocator cache holds back to the
// allocator, which returns the pages it empties to the system in its own
// time. True when it was done; false where malloc has no such cache to
// release (the C library's allocator, the sanitizers'). Costs the thread's
// next allocations a refill of the cache: call it when the thread goes idle,
// not after every task.
bool release_thread_cache();

}  // namespace brelvo::platform
