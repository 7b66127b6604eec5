#pragma once
// The bounds the proxy puts on what one peer may hold of it: how long a
// write to a client may wait without progress, how slowly a request body may
// come, and how many bytes a WebSocket connection's compressed messages may
// inflate to for display. Fixed values; a test may shorten them for the
// whole process (set before the connections it concerns start).
#include <chrono>
#include <cstdint>

#include "base/mono_clock.h"

namespace brelvo::proxy {

struct PeerLimits {
  // A write to a client that accepts no byte within this time fails with
  // "HTTP write timeout" (the same idle limit as every read).
  base::MonoClock::duration client_write_timeout = std::chrono::seconds(30);
  // Once a request head is whole, its body may take this long plus one
  // second for every `body_min_rate` bytes received; past that the read
  // fails with "HTTP read timeout".
  base::MonoClock::duration body_allowance = std::chrono::seconds(30);
  std::uint64_t body_min_rate = 256;  // bytes per second, at least 1
  // Decoded bytes of compressed WebSocket messages per direction of one
  // connection; later compressed messages are stored as received.
  std::uint64_t websocket_inflate_budget = std::uint64_t{256} * 1024 * 1024;
};

// The limits in force. Any thread.
PeerLimits peer_limits();

// Replaces the limits for the rest of the process (tests only); a
// default-made PeerLimits restores the fixed values. Any thread.
void set_peer_limits_for_testing(const PeerLimits& limits);

}  // namespace brelvo::proxy
