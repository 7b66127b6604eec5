#pragma once
// Storing a flow from a coroutine of the async runtime without blocking its
// thread: the flow goes to the store's writer (group commit, see store.h),
// once the writer's byte budget has room for it, and the coroutine resumes
// on its own executor once the flow is durable.
//
//   Result<> stored = co_await store::add_flow_awaitable(*store, flow);
//
// A connection task that blocked in Store::add_flow instead would hold one
// of the runtime's few threads for a whole commit (a disk sync), during
// which no other connection on that thread moves. WebSocket messages go the
// same way:
//
//   Result<> stored = co_await store::add_websocket_messages_awaitable(*store, messages);
//
// And waiting, without polling, until the writer has caught up:
//
//   co_await store::flow_backlog_at_most(*store, max_bytes, max_flows);
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/flow.h"
#include "store/store.h"

namespace brelvo::store {

// Completes once `bytes` of the writer's byte budget are taken
// (Store::reserve_flow_room), at once when they fit, on the calling
// coroutine's executor. The bytes must then be handed in with the flow.
inline boost::asio::awaitable<void> flow_room(Store& store, std::size_t bytes) {
  auto executor = co_await boost::asio::this_coro::executor;
  // As in add_flow_awaitable below: the handler waits in a shared slot with
  // a work guard, and the store's copy of the grant lets the slot go.
  auto initiation = [&store, bytes, executor](auto handler) {
    struct Slot {
      decltype(handler) resume;
      boost::asio::executor_work_guard<decltype(executor)> work;
    };
    auto slot =
        std::make_shared<Slot>(Slot{std::move(handler), boost::asio::make_work_guard(executor)});
    auto resume = [](std::shared_ptr<Slot> granted) {
      const auto target = granted->work.get_executor();
      boost::asio::post(target, [granted = std::move(granted)]() mutable {
        std::move(granted->resume)();
        granted->work.reset();
      });
    };
    auto waiting = slot;
    if (store.reserve_flow_room(bytes, [resume, waiting = std::move(waiting)]() mutable {
          resume(std::move(waiting));
        }))
      resume(std::move(slot));
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      std::move(initiation), boost::asio::use_awaitable);
}

namespace detail {

// Completes with the result that `hand_in(done)` gives `done` on the
// writer's thread, on the calling coroutine's executor. `hand_in` hands
// rows to the writer with `done` as their completion.
template <class HandIn>
boost::asio::awaitable<Result<>> writer_result(HandIn hand_in) {
  using Executor = boost::asio::any_io_executor;
  Executor executor = co_await boost::asio::this_coro::executor;
  // The initiation is a named object: g++ 12 destroys a closure built inside
  // a co_await expression from a bitwise copy, which would drop the captured
  // executor (a strand's shared state) one time too many.
  auto initiation = [&hand_in, executor](auto handler) {
    // The writer keeps its completions in std::function, which copies:
    // the move-only handler waits in a shared slot, with a work guard
    // that keeps the executor's run() going until it has resumed.
    struct Slot {
      decltype(handler) resume;
      boost::asio::executor_work_guard<Executor> work;
    };
    auto slot =
        std::make_shared<Slot>(Slot{std::move(handler), boost::asio::make_work_guard(executor)});
    // The slot moves on into the posted handler: the writer keeps the
    // completion until its whole batch is done, and must not hold the last
    // reference to the executor (a strand's state, which its io_context
    // owns) once the coroutine has resumed and its io_context may be gone.
    hand_in([slot = std::move(slot)](Result<> result) mutable {
      const auto target = slot->work.get_executor();
      boost::asio::post(target, [slot = std::move(slot), result = std::move(result)]() mutable {
        std::move(slot->resume)(std::move(result));
        slot->work.reset();
      });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(Result<>)>(std::move(initiation),
                                                                 boost::asio::use_awaitable);
}

// Lets go of a flow's bodies once its row holds them (add_flow_async has
// encoded it).
inline void release_bodies(model::Flow& flow) {
  std::string().swap(flow.request_body);
  std::string().swap(flow.request_body_base64);
  std::string().swap(flow.response_body);
  std::string().swap(flow.response_body_base64);
}

// add_flow_awaitable, and when `release` is the flow itself, the release of
// its bodies once its row is encoded.
inline boost::asio::awaitable<Result<>> add_flow(Store& store, const model::Flow& flow,
                                                 model::Flow* release) {
  const std::size_t room = Store::flow_room_bytes(flow);
  co_await flow_room(store, room);
  auto hand_in = [&store, &flow, release, room](std::function<void(Result<>)> done) {
    store.add_flow_async(flow, std::move(done), room);
    if (release) release_bodies(*release);
  };
  co_return co_await writer_result(std::move(hand_in));
}

}  // namespace detail

// Waits for room for `flow` in the writer's byte budget (flow_room), then
// encodes it (it may change or go away once this completes) and completes
// with add_flow's result, on the calling coroutine's executor.
inline boost::asio::awaitable<Result<>> add_flow_awaitable(Store& store, const model::Flow& flow) {
  return detail::add_flow(store, flow, nullptr);
}

// As add_flow_awaitable, for a flow whose bodies the caller needs no more:
// they are released (left empty) as soon as the flow's row is encoded, so
// that a large body is not held twice, in the flow and in its row, while
// the row waits for its commit. The flow's other fields stay as they were.
inline boost::asio::awaitable<Result<>> add_flow_releasing_bodies(Store& store, model::Flow& flow) {
  return detail::add_flow(store, flow, &flow);
}

// As add_flow_releasing_bodies, but completes as soon as the flow is handed
// to the writer (its room taken, its row encoded, its bodies released),
// without waiting for the commit: `stored` runs later, on the writer's
// thread, with the flow's result, and must be quick and must not call the
// store. For an exchange after which its connection has nothing left to do:
// the connection can end while its flow waits for the disk, instead of
// holding its buffers and its task until the commit.
inline boost::asio::awaitable<void> hand_in_last_flow(Store& store, model::Flow& flow,
                                                      std::function<void(Result<>)> stored) {
  const std::size_t room = Store::flow_room_bytes(flow);
  co_await flow_room(store, room);
  store.add_flow_async(flow, std::move(stored), room);
  detail::release_bodies(flow);
}

// Stores WebSocket messages through the flows' writer, as
// add_flow_awaitable stores a flow: waits for their room in the writer's
// byte budget, hands them in (in order, behind every row handed in before;
// they may change or go away once this completes) and completes with the
// first failure, if any, once all are durable, on the calling coroutine's
// executor. Nothing to store completes at once.
inline boost::asio::awaitable<Result<>> add_websocket_messages_awaitable(
    Store& store, const std::vector<model::WebSocketMessage>& messages) {
  if (messages.empty()) co_return Result<>();
  std::size_t room = 0;
  for (const model::WebSocketMessage& message : messages)
    room += Store::websocket_message_room_bytes(message);
  co_await flow_room(store, room);
  auto hand_in = [&store, &messages, room](std::function<void(Result<>)> done) {
    store.add_websocket_messages_async(messages, std::move(done), room);
  };
  co_return co_await detail::writer_result(std::move(hand_in));
}

// Completes once a commit has left at most `max_bytes` bytes and `max_flows`
// flows in the writer's backlog, or at once when it is that small already
// (Store::when_flow_backlog_at_most), on the calling coroutine's executor,
// which must be a strand (or run on one thread). A wait abandoned by its
// caller (the losing side of an awaitable operator ||) ends at once and is
// forgotten by the store.
inline boost::asio::awaitable<void> flow_backlog_at_most(Store& store, std::size_t max_bytes,
                                                         std::size_t max_flows) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(
      executor, boost::asio::steady_timer::time_point::max());
  // The writer cancels the timer on this strand, so the cancel can only run
  // once the wait below has begun. The timer moves on into the posted
  // handler, so that the writer does not hold the last reference to it.
  auto wake = [executor, timer]() mutable {
    const auto target = std::move(executor);
    boost::asio::post(target, [timer = std::move(timer)] { timer->cancel(); });
  };
  const auto wait = store.when_flow_backlog_at_most(max_bytes, max_flows, std::move(wake));
  if (!wait) co_return;
  struct Forget {
    Store& store;
    std::uint64_t wait;
    ~Forget() { store.forget_flow_backlog_wait(wait); }
  } forget{store, *wait};
  co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace brelvo::store
