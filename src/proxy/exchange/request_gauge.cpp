#include "proxy/exchange/request_gauge.h"

namespace brelvo::proxy {

void RequestGauge::Entry::leave() {
  if (gauge_ == nullptr) return;
  RequestGauge* gauge = gauge_;
  gauge_ = nullptr;
  gauge->leave_one();
}

RequestGauge& RequestGauge::process() {
  static RequestGauge* const gauge = new RequestGauge();  // outlives every connection
  return *gauge;
}

RequestGauge::Entry RequestGauge::enter() {
  under_way_.fetch_add(1);
  return Entry(this);
}

void RequestGauge::leave_one() {
  // Sequentially consistent with the waiter's count and check: either the
  // waiter sees the count at zero, or this sees the waiter and wakes it
  // under the mutex it checks under.
  if (under_way_.fetch_sub(1) != 1 || waiters_.load() == 0) return;
  std::lock_guard lock(mutex_);
  none_.notify_all();
}

bool RequestGauge::wait_none_until(std::chrono::steady_clock::time_point deadline) {
  waiters_.fetch_add(1);
  bool none = false;
  {
    std::unique_lock lock(mutex_);
    none = none_.wait_until(lock, deadline, [this] { return under_way_.load() == 0; });
  }
  waiters_.fetch_sub(1);
  return none;
}

}  // namespace brelvo::proxy
