// The descriptor budget: how many connections a limit admits once the
// descriptors already open and the reserve are set aside, and a share given
// back when a connection ends.
#include "proxy/listener/descriptor_budget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace brelvo::proxy {
namespace {

TEST(DescriptorBudget, AdmitsTwoDescriptorsPerConnectionBesideTheReserve) {
  struct Case {
    const char* name;
    std::size_t limit, in_use, capacity;
  };
  const Case cases[] = {
      {"a large limit keeps 64", 1 << 20, 100, ((1 << 20) - 100 - 64) / 2},
      {"1024 keeps 64", 1024, 68, (1024 - 68 - 64) / 2},
      {"256 keeps an eighth", 256, 68, (256 - 68 - 32) / 2},
      {"a small limit keeps 8", 40, 10, (40 - 10 - 8) / 2},
      {"nothing left beside the reserve", 100, 90, 0},
      {"more open than the limit", 100, 150, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptorBudget budget(c.limit, c.in_use);
    EXPECT_EQ(budget.capacity(), c.capacity);
    std::vector<DescriptorBudget::Admission> admitted;
    for (std::size_t i = 0; i < c.capacity; ++i) {
      auto admission = budget.admit();
      ASSERT_TRUE(admission);
      admitted.push_back(std::move(*admission));
    }
    EXPECT_FALSE(budget.admit());
    EXPECT_EQ(budget.connections(), c.capacity);
    if (c.capacity == 0) continue;
    admitted.pop_back();  // a connection ended
    EXPECT_EQ(budget.connections(), c.capacity - 1);
    EXPECT_TRUE(budget.admit());  // and its share went back when this one ended
    EXPECT_EQ(budget.connections(), c.capacity - 1);
  }
}

TEST(DescriptorBudget, CountsTheDescriptorsOpen) {
  const std::size_t before = open_descriptor_count();
  ASSERT_GT(before, 0u);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(open_descriptor_count(), before + 1);
  ::close(fd);
  EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace brelvo::proxy
