// Placing accepted connections on the network threads by the connections
// each holds open.
#include "proxy/listener/connection_spread.h"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace brelvo::proxy {
namespace {

TEST(ConnectionSpread, AThreadKeepsAFewAndItsShare) {
  struct Case {
    std::size_t own;
    std::size_t fewest;
    bool kept;
  };
  const Case cases[] = {
      {0, 0, true},
      {kKeptAlone - 1, 0, true},  // a few stay together whatever the others hold
      {kKeptAlone, 0, false},
      {kKeptAlone, kKeptAlone - kKeptAbove, true},  // about even: no hand-over
      {kKeptAlone, kKeptAlone - kKeptAbove - 1, false},
      {100, 99, true},
      {100, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.own << " " << c.fewest);
    EXPECT_EQ(keeps_connection(c.own, c.fewest), c.kept);
  }
}

// Places `count` connections accepted on `thread` and returns how many
// each thread holds then.
std::vector<std::size_t> place_all(ConnectionSpread& spread, std::size_t thread, int count) {
  for (int i = 0; i < count; ++i) spread.place(thread);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < spread.threads(); ++i) open.push_back(spread.open(i));
  return open;
}

TEST(ConnectionSpread, ABurstOnOneThreadGoesToTheThreadsHoldingTheFewest) {
  ConnectionSpread spread(3);
  // The first few stay on the accepting thread; the rest even out, to
  // within a connection or two.
  EXPECT_EQ(place_all(spread, 0, static_cast<int>(kKeptAlone)),
            (std::vector<std::size_t>{kKeptAlone, 0, 0}));
  EXPECT_EQ(place_all(spread, 0, 22), (std::vector<std::size_t>{11, 10, 9}));
  EXPECT_EQ(spread.total(), 30u);

  // Connections that ended make room where they were: the next ones go
  // there, whichever listener accepted them.
  for (int i = 0; i < 6; ++i) spread.closed(2);
  EXPECT_EQ(place_all(spread, 1, 5), (std::vector<std::size_t>{11, 10, 8}));
  EXPECT_EQ(spread.total(), 29u);
}

TEST(ConnectionSpread, OneThreadKeepsEverything) {
  ConnectionSpread spread(1);
  EXPECT_EQ(place_all(spread, 0, 50), (std::vector<std::size_t>{50}));
  spread.closed(0);
  EXPECT_EQ(spread.total(), 49u);
}

// Opens `held` connections on a lone thread, closes them all and returns
// how many of the closes said the thread had drained after a burst.
int drains_after(ConnectionSpread& spread, std::size_t held) {
  for (std::size_t i = 0; i < held; ++i) spread.place(0);
  int drained = 0;
  for (std::size_t i = 0; i < held; ++i) drained += spread.closed(0) ? 1 : 0;
  EXPECT_EQ(spread.open(0), 0u);
  return drained;
}

TEST(ConnectionSpread, AThreadDrainedAfterABurstIsToldSoOnce) {
  struct Case {
    std::size_t held;
    int drained;
  };
  const Case cases[] = {
      {1, 0},
      {kBurstConnections, 0},  // light load never pays for a release
      {kBurstConnections + 1, 1},
      {10 * kBurstConnections, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    ConnectionSpread spread(1);  // one thread: it keeps every connection
    EXPECT_EQ(drains_after(spread, c.held), c.drained);
    // Light load after the burst does not count it again; the next burst does.
    EXPECT_EQ(drains_after(spread, 2), 0);
    EXPECT_EQ(drains_after(spread, c.held), c.drained);
  }
}

TEST(ConnectionSpread, ABurstDrainsOnlyWhenTheThreadHoldsNone) {
  ConnectionSpread spread(1);
  for (std::size_t i = 0; i < kBurstConnections + 1; ++i) spread.place(0);
  // Connections come and go while the last of the burst stays open: still
  // not drained, and the burst is not forgotten by the time it is.
  for (std::size_t i = 0; i < kBurstConnections; ++i) EXPECT_FALSE(spread.closed(0));
  spread.place(0);
  EXPECT_FALSE(spread.closed(0));
  EXPECT_TRUE(spread.closed(0));
}

}  // namespace
}  // namespace brelvo::proxy
