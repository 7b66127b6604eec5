// The wait of a paused exchange against real loopback sockets: each way a
// wait can end, and what the queue shows around it.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "rules/breakpoint_loopback.h"
#include "rules/breakpoint_queue.h"
#include "support/wait.h"

namespace brelvo::rules::breakpoint {
namespace {

using namespace testing;

class BreakpointWait : public ::testing::Test {
 protected:
  net::io_context io;
  SocketPair pair = connect_pair(io);
  BreakpointQueue queue;

  std::string add(BreakpointMessage m = request_message()) {
    return queue.register_entry("flow-1", breakpoint_rule(), "curl/8", std::move(m));
  }
};

TEST_F(BreakpointWait, IdsStartAtZeroAndKeepCountingAfterReleaseAll) {
  EXPECT_EQ(add(), "bp-0000000000000000");
  EXPECT_EQ(add(), "bp-0000000000000001");
  queue.release_all();
  EXPECT_TRUE(queue.list().empty());
  EXPECT_EQ(add(), "bp-0000000000000002");
}

TEST_F(BreakpointWait, ContinueEndsTheWaitAndTheEntryStaysUntilFinish) {
  const std::string id = add();
  PendingWait wait = start_wait(io, queue, id, pair.proxy_side);
  settle(io);
  ASSERT_FALSE(wait.done());

  ASSERT_TRUE(queue.resolve(id, Action::Continue).ok());
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::Continue);

  // A second continue is refused, and the entry is still listed.
  auto again = queue.resolve(id, Action::Continue);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Breakpoint bp-0000000000000000 is no longer waiting");
  ASSERT_EQ(queue.list().size(), 1u);
  EXPECT_TRUE(queue.get(id).has_value());

  auto message = queue.finish(id);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->url, "http://example.com/a");
  EXPECT_TRUE(queue.list().empty());
  EXPECT_FALSE(queue.finish(id).has_value());
  EXPECT_FALSE(queue.get(id).has_value());
}

TEST_F(BreakpointWait, AbortEndsTheWaitAsAbort) {
  const std::string id = add(response_message());
  PendingWait wait = start_wait(io, queue, id, pair.proxy_side);
  settle(io);
  ASSERT_TRUE(queue.resolve(id, Action::Abort).ok());
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::Abort);
}

TEST_F(BreakpointWait, ActionSentBeforeTheWaitIsDeliveredAtOnce) {
  const std::string id = add();
  ASSERT_TRUE(queue.resolve(id, Action::Abort).ok());
  PendingWait wait = start_wait(io, queue, id, pair.proxy_side);
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::Abort);
}

TEST_F(BreakpointWait, UnknownIdAndSecondWaitAreReleasedAtOnce) {
  PendingWait unknown = start_wait(io, queue, "bp-9999999999999999", pair.proxy_side);
  EXPECT_EQ(run_until_done(io, unknown), WaitOutcome::Released);

  const std::string id = add();
  PendingWait first = start_wait(io, queue, id, pair.proxy_side);
  settle(io);
  PendingWait second = start_wait(io, queue, id, pair.proxy_side);
  EXPECT_EQ(run_until_done(io, second), WaitOutcome::Released);
  EXPECT_FALSE(first.done());
  ASSERT_TRUE(queue.resolve(id, Action::Continue).ok());
  EXPECT_EQ(run_until_done(io, first), WaitOutcome::Continue);
}

TEST_F(BreakpointWait, DeadlineEndsTheWaitAndLaterActionsFail) {
  BreakpointQueue short_queue(30);
  const std::string id =
      short_queue.register_entry("flow-1", breakpoint_rule(), "", request_message());
  ASSERT_EQ(short_queue.list().at(0).timeout_ms, 30u);
  PendingWait wait = start_wait(io, short_queue, id, pair.proxy_side);
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::TimedOut);

  // The entry is still there until finish, counted down to zero.
  auto rows = short_queue.list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].remaining_ms, 0u);
  auto late = short_queue.resolve(id, Action::Continue);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "Breakpoint " + id + " is no longer waiting");
  // Edits still succeed, but the exchange has gone on without them.
  EXPECT_TRUE(short_queue.apply(id, BreakpointEdit{.body = std::string("late")}).ok());
}

TEST_F(BreakpointWait, ZeroTimeoutElapsesAtOnce) {
  BreakpointQueue zero(0);
  const std::string id = zero.register_entry("f", breakpoint_rule(), "", request_message());
  EXPECT_EQ(zero.get(id)->hit.remaining_ms, 0u);
  PendingWait wait = start_wait(io, zero, id, pair.proxy_side);
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::TimedOut);
}

TEST_F(BreakpointWait, ClientClosingEndsTheWaitAsClientGone) {
  const std::string id = add();
  PendingWait wait = start_wait(io, queue, id, pair.proxy_side);
  settle(io);
  // More than one 64-byte read's worth before the close: data alone must not
  // end the wait.
  net::write(pair.client, net::buffer(std::string(300, 'x')));
  pair.client.close();
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::ClientGone);
  // The user acting on it afterwards is told it no longer waits.
  EXPECT_FALSE(queue.resolve(id, Action::Continue).ok());
}

TEST_F(BreakpointWait, BytesSentWhilePausedAreDiscardedAndTheStreamStaysUsable) {
  const std::string id = add();
  PendingWait wait = start_wait(io, queue, id, pair.proxy_side);
  settle(io);
  net::write(pair.client, net::buffer(std::string("GET /pipelined HTTP/1.1\r\n\r\n")));
  io.restart();
  brelvo::testing::run_until(io, [&] { return pair.proxy_side.available() == 0; });
  settle(io);
  ASSERT_FALSE(wait.done());

  ASSERT_TRUE(queue.resolve(id, Action::Continue).ok());
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::Continue);

  // No read is left pending: what the client sends next reaches the proxy
  // side whole.
  net::write(pair.client, net::buffer(std::string("next")));
  std::string got(4, '\0');
  net::read(pair.proxy_side, net::buffer(got));
  EXPECT_EQ(got, "next");
}

TEST_F(BreakpointWait, ReleaseAllEndsEveryWaitAndForgetsTheEntries) {
  SocketPair other = connect_pair(io);
  const std::string a = add();
  const std::string b = add(response_message());
  PendingWait wait_a = start_wait(io, queue, a, pair.proxy_side);
  PendingWait wait_b = start_wait(io, queue, b, other.proxy_side);
  settle(io);

  queue.release_all();
  EXPECT_EQ(run_until_done(io, wait_a), WaitOutcome::Released);
  EXPECT_EQ(run_until_done(io, wait_b), WaitOutcome::Released);
  EXPECT_FALSE(queue.get(a).has_value());
  auto edit = queue.apply(a, BreakpointEdit{.body = std::string("x")});
  ASSERT_FALSE(edit.ok());
  EXPECT_EQ(edit.error(), "Breakpoint " + a + " is no longer waiting");
  EXPECT_FALSE(queue.finish(b).has_value());
}

TEST_F(BreakpointWait, ReleaseAllBeforeTheWaitStartsReleasesIt) {
  const std::string id = add();
  queue.release_all();
  PendingWait wait = start_wait(io, queue, id, pair.proxy_side);
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::Released);
}

// Resolves and releases from a command thread while the waits run on a
// multi-thread io_context, each on its connection's strand: every wait ends
// with what was sent, none is lost.
TEST(BreakpointWaitThreads, ActionsFromAnotherThreadAlwaysArrive) {
  net::io_context io;
  auto guard = net::make_work_guard(io);
  std::vector<std::thread> runners;
  for (int i = 0; i < 3; ++i) runners.emplace_back([&io] { io.run(); });

  BreakpointQueue queue;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto strand = net::make_strand(io);
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket proxy_side(strand);
    acceptor.accept(proxy_side);

    const std::string id =
        queue.register_entry("f", testing::breakpoint_rule(), "", testing::request_message());
    std::promise<WaitOutcome> done;
    net::co_spawn(strand, queue.wait(id, proxy_side), [&done](std::exception_ptr e, WaitOutcome o) {
      if (e) std::rethrow_exception(e);
      done.set_value(o);
    });
    WaitOutcome want = WaitOutcome::Released;
    switch (round % 3) {
      case 0:
        want = WaitOutcome::Continue;
        ASSERT_TRUE(queue.resolve(id, Action::Continue).ok());
        break;
      case 1:
        want = WaitOutcome::Abort;
        ASSERT_TRUE(queue.resolve(id, Action::Abort).ok());
        break;
      default:
        queue.release_all();
        break;
    }
    auto outcome = done.get_future();
    EXPECT_EQ(brelvo::testing::get_within(outcome, "the wait to end"), want);
    queue.finish(id);
  }
  guard.reset();
  for (auto& t : runners) t.join();
}

}  // namespace
}  // namespace brelvo::rules::breakpoint
