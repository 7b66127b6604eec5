#pragma once
// The queue of exchanges paused at a breakpoint. One queue per process,
// shared by reference count between the proxy's connection tasks (register,
// wait, finish) and the commands of the user interface (list, get, apply,
// resolve). Every method may be called from any thread; the map's mutex is
// held only for one map operation, never across a wait, a signal or
// any I/O.
//
// Life of an entry: register -> wait (takes the receiving half) -> resolve
// at most once (takes the sending half) -> finish (removes it). release_all
// drops every entry; a wait in progress then ends as Released.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/once_signal.h"
#include "base/result.h"
#include "model/records.h"
#include "rules/breakpoint_records.h"

namespace brelvo::rules::breakpoint {

// The user's decision for a paused exchange.
enum class Action : std::uint8_t { Continue = 0, Abort = 1 };

// How a wait ended, numbered as the outcomes are documented: the user's
// action (Continue, Abort), the deadline, the client's end, or no action.
enum class WaitOutcome : std::uint8_t {
  Continue = 0,    // Action::Continue
  Abort = 1,       // Action::Abort
  TimedOut = 2,    // the deadline passed
  ClientGone = 3,  // the client connection ended or failed
  Released = 4,    // no entry, already waited for, or dropped without an action
};

constexpr WaitOutcome outcome_of(Action action) {
  return action == Action::Continue ? WaitOutcome::Continue : WaitOutcome::Abort;
}

// The client side of a paused exchange, type-erased so that plain TCP sockets
// and TLS streams (or anything with async_read_some) work alike. Holds a
// pointer: the stream must outlive the wait.
class ClientReader {
 public:
  using ReadResult = std::pair<boost::system::error_code, std::size_t>;

  template <class Stream>
  requires(!std::same_as<std::remove_cvref_t<Stream>, ClientReader>) explicit ClientReader(
      Stream& stream)
      : read_([s = &stream](boost::asio::mutable_buffer buffer) { return read_from(s, buffer); }) {}

  // One read of at most buffer.size() bytes; errors come back as values.
  boost::asio::awaitable<ReadResult> read_some(boost::asio::mutable_buffer buffer) const {
    return read_(buffer);
  }

 private:
  template <class Stream>
  static boost::asio::awaitable<ReadResult> read_from(Stream* stream,
                                                      boost::asio::mutable_buffer buffer) {
    auto [ec, n] =
        co_await stream->async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ReadResult{ec, n};
  }

  std::function<boost::asio::awaitable<ReadResult>(boost::asio::mutable_buffer)> read_;
};

namespace detail {

// The one-shot signal of a paused exchange: settled with the user's action,
// or closed when the sending half is dropped unsent.
struct OneShot {
  base::OnceSignal<Action> action;
  std::atomic<bool> receiver_open{true};  // false once the receiving half is dropped
};

// Sending half of a paused exchange's one-shot signal. Dropping it unsent
// closes the signal, which ends the wait as Released.
class ActionSender {
 public:
  explicit ActionSender(std::shared_ptr<OneShot> state) : state_(std::move(state)) {}
  ActionSender(ActionSender&&) noexcept = default;
  ActionSender& operator=(ActionSender&&) noexcept;
  ~ActionSender();
  // Delivers `action`; fails when the receiving half is gone.
  Result<> send(Action action) &&;

 private:
  std::shared_ptr<OneShot> state_;
};

// Receiving half; dropping it makes later sends fail.
class ActionReceiver {
 public:
  explicit ActionReceiver(std::shared_ptr<OneShot> state) : state_(std::move(state)) {}
  ActionReceiver(ActionReceiver&&) noexcept = default;
  ActionReceiver& operator=(ActionReceiver&&) noexcept;
  ~ActionReceiver();
  const std::shared_ptr<OneShot>& state() const { return state_; }

 private:
  std::shared_ptr<OneShot> state_;
};
}  // namespace detail

class BreakpointQueue {
 public:
  static constexpr std::uint64_t kDefaultTimeoutMs = 300000;

  // `timeout_ms` is how long an exchange waits for the user; fixed for the
  // queue's life.
  explicit BreakpointQueue(std::uint64_t timeout_ms = kDefaultTimeoutMs);
  BreakpointQueue(const BreakpointQueue&) = delete;
  BreakpointQueue& operator=(const BreakpointQueue&) = delete;

  std::uint64_t timeout_ms() const { return timeout_ms_; }

  // Adds a waiting entry for the flow `flow_id`, paused by `rule`; returns its
  // id: "bp-" and a counter of at least 16 zero-padded digits (the first is
  // "bp-0000000000000000"). Never fails. (`register` is a C++ keyword.)
  std::string register_entry(std::string flow_id, const model::Rule& rule, std::string user_agent,
                             BreakpointMessage message);

  // Waits until the user continues or aborts the entry `id`, the deadline
  // fixed at registration passes, the client stream ends or fails, or the
  // entry is dropped. Bytes the client sends meanwhile are read in pieces of
  // at most 64 bytes and discarded; no read is left pending when the wait
  // returns, so the stream can be used afterwards. An unknown id, or a second
  // wait for the same id, returns Released at once; an action sent before the
  // wait began is returned at once. Never fails.
  // Run it on the executor (strand) that owns `client`.
  template <class Stream>
  boost::asio::awaitable<WaitOutcome> wait(std::string id, Stream& client) {
    return wait_reader(std::move(id), ClientReader(client));
  }
  boost::asio::awaitable<WaitOutcome> wait_reader(std::string id, ClientReader client);

  // Removes the entry and returns its message with the user's edits, or
  // nothing for an unknown id. The proxy calls it after every wait.
  std::optional<BreakpointMessage> finish(const std::string& id);

  // Sends the user's action to the waiting exchange. Fails with
  // "Breakpoint {id} is no longer waiting" for an unknown id, a second
  // resolve, or a wait that already ended. The entry stays until finish.
  Result<> resolve(const std::string& id, Action action);

  // Applies the user's edit to the entry's message, field by field, and sets
  // `edited` when anything changed (it never goes back to false):
  //   url      trimmed; a blank url is ignored; both stages;
  //   method   request stage only: trimmed and upper-cased (full Unicode),
  //            a blank method is ignored;
  //   status   response stage only;
  //   headers  the whole list, taken as given, when it differs in any way;
  //   body     when it differs (an empty body is an edit); sets body_edited.
  // Fails with "Breakpoint {id} is no longer waiting" for an unknown id, or
  // with the text of a method or header that holds CR, LF or NUL (nothing is
  // changed then). Edits after the wait has ended succeed but are not used.
  Result<> apply(const std::string& id, const BreakpointEdit& edit);

  // The entry in full, or nothing for an unknown id.
  std::optional<BreakpointDetail> get(const std::string& id) const;

  // Every entry as a row, in id order (the order of registration).
  std::vector<BreakpointHit> list() const;

  // Drops every entry; their waits end as Released and their exchanges go on
  // unchanged. The id counter goes on counting.
  void release_all();

 private:
  struct Entry {
    std::optional<detail::ActionSender> sender;
    std::optional<detail::ActionReceiver> receiver;
    std::string id;
    std::string flow_id;
    std::string rule_id;
    std::string rule_name;
    std::string user_agent;
    BreakpointMessage message;
    std::int64_t created_at = 0;
    std::uint64_t timeout_ms = 0;
    std::int64_t deadline = 0;
  };

  static BreakpointHit hit_of(const Entry& entry, std::int64_t now);

  const std::uint64_t timeout_ms_;
  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // guarded by mutex_
};

// `deadline - now`, 0 when the deadline has passed.
std::uint64_t remaining_ms(std::int64_t deadline, std::int64_t now);

}  // namespace brelvo::rules::breakpoint
