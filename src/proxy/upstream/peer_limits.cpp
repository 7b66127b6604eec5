#include "proxy/upstream/peer_limits.h"

#include <algorithm>
#include <atomic>

namespace brelvo::proxy {
namespace {

// Each value on its own: a reader on a connection's thread never sees a
// torn one, and the fields are only ever changed together by a test while
// nothing depends on them being read as one.
struct Held {
  std::atomic<base::MonoClock::rep> client_write_timeout;
  std::atomic<base::MonoClock::rep> body_allowance;
  std::atomic<std::uint64_t> body_min_rate;
  std::atomic<std::uint64_t> websocket_inflate_budget;
};

Held& held() {
  static Held values{{PeerLimits{}.client_write_timeout.count()},
                     {PeerLimits{}.body_allowance.count()},
                     {PeerLimits{}.body_min_rate},
                     {PeerLimits{}.websocket_inflate_budget}};
  return values;
}

}  // namespace

PeerLimits peer_limits() {
  const Held& h = held();
  PeerLimits out;
  out.client_write_timeout = base::MonoClock::duration(h.client_write_timeout.load());
  out.body_allowance = base::MonoClock::duration(h.body_allowance.load());
  out.body_min_rate = h.body_min_rate.load();
  out.websocket_inflate_budget = h.websocket_inflate_budget.load();
  return out;
}

void set_peer_limits_for_testing(const PeerLimits& limits) {
  Held& h = held();
  h.client_write_timeout.store(limits.client_write_timeout.count());
  h.body_allowance.store(limits.body_allowance.count());
  h.body_min_rate.store(std::max<std::uint64_t>(limits.body_min_rate, 1));
  h.websocket_inflate_budget.store(limits.websocket_inflate_budget);
}

}  // namespace brelvo::proxy
