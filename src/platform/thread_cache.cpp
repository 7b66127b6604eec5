#include "platform/thread_cache.h"

#include <dlfcn.h>

#include <cstddef>

namespace brelvo::platform {
namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control call, when the process has it: looked up rather than
// linked so that builds on another allocator run the same code.
Mallctl jemalloc_control() {
  static const Mallctl found = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  return found;
}

}  // namespace

bool release_thread_cache() {
  const Mallctl control = jemalloc_control();
  return control && control("thread.tcache.flush", nullptr, nullptr, nullptr, 0) == 0;
}

}  // namespace brelvo::platform
