#include "rules/breakpoint_queue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/field_text.h"
#include "platform/clock.h"
#include "platform/unicode.h"
#include "rules/user_text.h"

namespace brelvo::rules::breakpoint {

namespace net = boost::asio;

namespace detail {

ActionSender& ActionSender::operator=(ActionSender&& other) noexcept {
  if (this != &other) {
    ActionSender dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ActionSender::~ActionSender() {
  if (state_) state_->action.close();  // a pending wait ends without an action
}

Result<> ActionSender::send(Action action) && {
  std::shared_ptr<OneShot> state = std::move(state_);
  if (!state->receiver_open) {
    state->action.close();
    return Error{"receiver dropped"};
  }
  state->action.set(action);
  return {};
}

ActionReceiver& ActionReceiver::operator=(ActionReceiver&& other) noexcept {
  if (this != &other) {
    ActionReceiver dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ActionReceiver::~ActionReceiver() {
  if (state_) state_->receiver_open = false;
}

}  // namespace detail

namespace {

constexpr std::string_view kNoLongerWaiting = " is no longer waiting";

Error no_longer_waiting(const std::string& id) {
  return Error{"Breakpoint " + id + std::string(kNoLongerWaiting)};
}

std::string make_id(std::uint64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%016llu", static_cast<unsigned long long>(n));
  return "bp-" + std::string(digits);
}

std::int64_t saturating_deadline(std::int64_t created_at, std::uint64_t timeout_ms) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (created_at < 0) created_at = 0;  // the clock never reads below 0
  if (timeout_ms > static_cast<std::uint64_t>(kMax - created_at)) return kMax;
  return created_at + static_cast<std::int64_t>(timeout_ms);
}

// A steady_timer cannot take durations near the 64-bit limit (they overflow
// when converted to nanoseconds); ten years is forever for a paused request.
std::chrono::milliseconds timer_duration(std::uint64_t remaining) {
  constexpr std::uint64_t kCap = 10ULL * 366 * 24 * 60 * 60 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(remaining, kCap)));
}

// Reads and discards what the client sends until its stream ends or fails.
// Returns early, without starting another read, once the group cancels it.
net::awaitable<void> drain_until_gone(ClientReader client) {
  std::array<char, 64> scratch;
  for (;;) {
    auto [ec, n] = co_await client.read_some(net::buffer(scratch));
    if (ec || n == 0) co_return;
    auto state = co_await net::this_coro::cancellation_state;
    if (state.cancelled() != net::cancellation_type::none) co_return;
  }
}

}  // namespace

std::uint64_t remaining_ms(std::int64_t deadline, std::int64_t now) {
  if (deadline <= now) return 0;
  return static_cast<std::uint64_t>(deadline) - static_cast<std::uint64_t>(now);
}

BreakpointQueue::BreakpointQueue(std::uint64_t timeout_ms) : timeout_ms_(timeout_ms) {}

std::string BreakpointQueue::register_entry(std::string flow_id, const model::Rule& rule,
                                            std::string user_agent, BreakpointMessage message) {
  std::string id = make_id(next_id_.fetch_add(1));
  Entry entry;
  auto state = std::make_shared<detail::OneShot>();
  entry.sender.emplace(state);
  entry.receiver.emplace(std::move(state));
  entry.id = id;
  entry.flow_id = std::move(flow_id);
  entry.rule_id = rule.id;
  entry.rule_name = rule.name;
  entry.user_agent = std::move(user_agent);
  entry.message = std::move(message);
  entry.created_at = platform::now_ms();
  entry.timeout_ms = timeout_ms_;
  entry.deadline = saturating_deadline(entry.created_at, timeout_ms_);
  std::optional<Entry> replaced;  // dropped after the lock is released
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(id);
    if (!inserted) replaced = std::move(it->second);
    it->second = std::move(entry);
  }
  return id;
}

net::awaitable<WaitOutcome> BreakpointQueue::wait_reader(std::string id, ClientReader client) {
  std::optional<detail::ActionReceiver> receiver;
  std::uint64_t remaining = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.receiver) {
      receiver = std::move(it->second.receiver);
      it->second.receiver.reset();
      remaining = remaining_ms(it->second.deadline, platform::now_ms());
    }
  }
  if (!receiver) co_return WaitOutcome::Released;

  auto executor = co_await net::this_coro::executor;
  base::OnceSignal<Action>& signal = receiver->state()->action;
  // An action sent before the wait began, or a sender dropped unsent.
  if (auto settled = signal.settled())
    co_return *settled ? outcome_of(**settled) : WaitOutcome::Released;

  net::steady_timer deadline(executor, timer_duration(remaining));
  // The group cancels the two losers and completes only after all three
  // operations have finished, so no read of the client is left behind.
  auto [order, signal_error, action, timer_error, drain_error] =
      co_await net::experimental::make_parallel_group(
          net::co_spawn(executor, signal.wait(), net::deferred), deadline.async_wait(net::deferred),
          net::co_spawn(executor, drain_until_gone(std::move(client)), net::deferred))
          .async_wait(net::experimental::wait_for_one(), net::use_awaitable);
  (void)signal_error;
  (void)timer_error;
  (void)drain_error;
  switch (order[0]) {
    case 0:
      // No action: the sending half was dropped without one.
      co_return action ? outcome_of(*action) : WaitOutcome::Released;
    case 1:
      co_return WaitOutcome::TimedOut;
    default:
      co_return WaitOutcome::ClientGone;
  }
}

std::optional<BreakpointMessage> BreakpointQueue::finish(const std::string& id) {
  std::map<std::string, Entry>::node_type node;
  {
    std::lock_guard lock(mutex_);
    node = entries_.extract(id);
  }
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped().message);
}

Result<> BreakpointQueue::resolve(const std::string& id, Action action) {
  std::optional<detail::ActionSender> sender;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.sender) return no_longer_waiting(id);
    sender = std::move(it->second.sender);
    it->second.sender.reset();
  }
  if (!std::move(*sender).send(action)) return no_longer_waiting(id);
  return {};
}

Result<> BreakpointQueue::apply(const std::string& id, const BreakpointEdit& edit) {
  std::optional<std::string> url;
  if (edit.url) {
    std::string_view trimmed = platform::trim_unicode_whitespace(*edit.url);
    if (!trimmed.empty()) url = std::string(trimmed);
  }
  std::optional<std::string> method;
  if (edit.method) {
    std::string_view trimmed = platform::trim_unicode_whitespace(*edit.method);
    if (!trimmed.empty()) method = rules::to_upper_unicode(trimmed);
  }

  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return no_longer_waiting(id);
  BreakpointMessage& message = it->second.message;
  const bool at_request = message.stage == Stage::Request;
  // Typed fields that would break the message's framing refuse the whole
  // edit. The method only counts where it is used.
  if (method && at_request)
    if (auto checked = http::check_method_text(*method); !checked) return checked;
  if (edit.headers)
    if (auto checked = http::check_header_texts(*edit.headers); !checked) return checked;

  bool changed = false;
  if (url && *url != message.url) {
    message.url = std::move(*url);
    changed = true;
  }
  if (method && at_request && *method != message.method) {
    message.method = std::move(*method);
    changed = true;
  }
  if (edit.status && !at_request && message.status != edit.status) {
    message.status = edit.status;
    changed = true;
  }
  if (edit.headers && *edit.headers != message.headers) {
    message.headers = *edit.headers;
    changed = true;
  }
  if (edit.body && *edit.body != message.body) {
    message.body = *edit.body;
    message.body_edited = true;
    changed = true;
  }
  if (changed) message.edited = true;
  return {};
}

BreakpointHit BreakpointQueue::hit_of(const Entry& entry, std::int64_t now) {
  BreakpointHit hit;
  hit.id = entry.id;
  hit.flow_id = entry.flow_id;
  hit.rule_id = entry.rule_id;
  hit.rule_name = entry.rule_name;
  hit.stage = entry.message.stage;
  hit.method = entry.message.method;
  hit.url = entry.message.url;
  hit.status = entry.message.status;
  hit.user_agent = entry.user_agent;
  hit.created_at = entry.created_at;
  hit.remaining_ms = remaining_ms(entry.deadline, now);
  hit.timeout_ms = entry.timeout_ms;
  return hit;
}

std::optional<BreakpointDetail> BreakpointQueue::get(const std::string& id) const {
  const std::int64_t now = platform::now_ms();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  const Entry& entry = it->second;
  return BreakpointDetail{hit_of(entry, now), entry.message.headers, entry.message.body,
                          entry.message.edited};
}

std::vector<BreakpointHit> BreakpointQueue::list() const {
  const std::int64_t now = platform::now_ms();
  std::vector<BreakpointHit> hits;
  std::lock_guard lock(mutex_);
  hits.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) hits.push_back(hit_of(entry, now));
  return hits;
}

void BreakpointQueue::release_all() {
  std::map<std::string, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
  // Dropping the entries closes their signals; waits in progress end as
  // Released. This happens outside the lock because closing may resume a
  // waiting task inline, and that task then calls finish().
}

}  // namespace brelvo::rules::breakpoint
