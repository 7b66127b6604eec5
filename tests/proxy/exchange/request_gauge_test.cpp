// The count of requests under way that a clean stop waits on: each entry
// counts once however it is moved, and the wait ends when the last one
// leaves, on whichever thread, or at its deadline.
#include "proxy/exchange/request_gauge.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait.h"

namespace brelvo::proxy {
namespace {

TEST(RequestGauge, EachEntryCountsOnceUntilItLeaves) {
  RequestGauge gauge;
  RequestGauge::Entry first = gauge.enter();
  std::optional<RequestGauge::Entry> second(gauge.enter());
  EXPECT_EQ(gauge.under_way(), 2u);
  // Moving hands the count on; the moved-from entry counts nothing.
  RequestGauge::Entry moved = std::move(first);
  EXPECT_EQ(gauge.under_way(), 2u);
  first.leave();
  EXPECT_EQ(gauge.under_way(), 2u);
  // Leaving twice, then being destroyed, takes one off.
  moved.leave();
  moved.leave();
  EXPECT_EQ(gauge.under_way(), 1u);
  // Assigning over a counting entry lets its own count go.
  RequestGauge::Entry third = gauge.enter();
  third = std::move(*second);
  EXPECT_EQ(gauge.under_way(), 1u);
  second.reset();
  EXPECT_EQ(gauge.under_way(), 1u);
  third = RequestGauge::Entry();
  EXPECT_EQ(gauge.under_way(), 0u);
  // A default entry never counted.
  RequestGauge::Entry none;
  none.leave();
  EXPECT_EQ(gauge.under_way(), 0u);

  EXPECT_FALSE(gauge.closing());
  gauge.close();
  EXPECT_TRUE(gauge.closing());
}

TEST(RequestGauge, WaitEndsWhenTheLastRequestLeavesOrAtItsDeadline) {
  RequestGauge gauge;
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
  EXPECT_TRUE(gauge.wait_none_until(soon()));  // nothing under way: at once

  std::optional<RequestGauge::Entry> held(gauge.enter());
  EXPECT_FALSE(gauge.wait_none_until(soon()));

  // Many requests leaving on many threads: the wait ends with the last.
  constexpr int kThreads = 8;
  std::vector<RequestGauge::Entry> entries;
  for (int i = 0; i < kThreads; ++i) entries.push_back(gauge.enter());
  auto waited = std::async(std::launch::async, [&gauge] {
    return gauge.wait_none_until(std::chrono::steady_clock::now() + brelvo::testing::kWaitLimit);
  });
  std::vector<std::thread> threads;
  for (RequestGauge::Entry& entry : entries)
    threads.emplace_back([entry = std::move(entry)]() mutable { entry.leave(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(gauge.under_way(), 1u);
  EXPECT_NE(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  held.reset();
  ASSERT_TRUE(brelvo::testing::wait_ready(waited, "the wait to end"));
  EXPECT_TRUE(waited.get());
}

}  // namespace
}  // namespace brelvo::proxy
