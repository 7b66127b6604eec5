#include "proxy/listener/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace brelvo::proxy {

std::size_t DescriptorBudget::reserve_for(std::size_t limit) {
  return std::clamp<std::size_t>(limit / 8, 8, 64);
}

DescriptorBudget::DescriptorBudget(std::size_t limit, std::size_t in_use) {
  const std::size_t kept = in_use + reserve_for(limit);
  capacity_ = limit > kept ? (limit - kept) / kPerConnection : 0;
}

DescriptorBudget& DescriptorBudget::process() {
  static DescriptorBudget budget = [] {
    rlimit limit{};
    std::size_t soft = 0;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      soft = static_cast<std::size_t>(limit.rlim_cur);
    // No limit to speak of: nothing to hold back.
    if (soft == 0) soft = std::size_t{1} << 30;
    return DescriptorBudget(soft, open_descriptor_count());
  }();
  return budget;
}

std::optional<DescriptorBudget::Admission> DescriptorBudget::admit() {
  std::size_t now = connections_.load(std::memory_order_relaxed);
  do {
    if (now >= capacity_) return std::nullopt;
  } while (!connections_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
  return Admission(this);
}

std::size_t open_descriptor_count() {
  for (const char* dir : {"/proc/self/fd", "/dev/fd"}) {
    DIR* listing = ::opendir(dir);
    if (listing == nullptr) continue;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(listing))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(listing);
    return count > 0 ? count - 1 : 0;  // the listing's own descriptor
  }
  return 0;
}

}  // namespace brelvo::proxy
