#pragma once
// The two-way byte relay under a passthrough tunnel and a WebSocket
// connection: two one-way pumps that run side by side in the calling task,
// each reading up to 8192 bytes from its side and handing them to its
// direction, which passes them on, before it reads again. The first end of
// stream or failure of either pump ends the relay: the other pump's pending
// read is cancelled (a hand-over in progress is finished first) and that
// direction is not drained.
//
// A direction is an object with
//   awaitable<Result<>> pass_on(std::string_view bytes)
//       writes the bytes read to the other side (and does whatever else the
//       relay does with them); a failure ends the relay as WriteFailed.
//   awaitable<void> at_end_of_stream()
//       runs when its side's stream ended, before the relay is ended.
//   std::string read_error_text(const ErrorCode& ec)
//       the text of a failed read.
// Both streams and directions must outlive the returned awaitable.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/result.h"
#include "base/use_result.h"
#include "proxy/upstream/proxy_io.h"

namespace brelvo::proxy {

// How one pump of a relay ended.
struct RelayEnd {
  enum class Kind { EndOfStream, WriteFailed, ReadFailed, Stopped };
  Kind kind = Kind::EndOfStream;
  std::string error;  // the failure's text
};

// How a relay ended: the end of the pump that ended first (0 the direction
// from the first stream, 1 the other).
struct RelayOutcome {
  int first = 0;
  RelayEnd end;
};

namespace relay_detail {

inline constexpr std::size_t kReadSize = 8192;

// State the two pumps share; touched only in the relay's task.
struct Shared {
  bool ended = false;
  int first = -1;
  boost::asio::cancellation_signal stop_read[2];

  // Ends the relay for pump `self`, unless the other one did already.
  void finish(int self) {
    if (ended) return;
    ended = true;
    first = self;
    stop_read[1 - self].emit(boost::asio::cancellation_type::terminal);
  }
};

template <class From, class Direction>
boost::asio::awaitable<RelayEnd> pump(From& from, Direction& direction, Shared& shared, int self) {
  std::array<char, kReadSize> buffer;
  RelayEnd end{RelayEnd::Kind::Stopped, {}};
  for (;;) {
    if (shared.ended) co_return end;
    auto [ec, n] = co_await from.async_read_some(
        boost::asio::buffer(buffer),
        boost::asio::bind_cancellation_slot(shared.stop_read[self].slot(), base::use_result));
    if (shared.ended) co_return end;  // the other direction ended while this read was pending
    if (n > 0) {
      const std::string_view bytes(buffer.data(), n);
      if (auto sent = co_await direction.pass_on(bytes); !sent) {
        end = {RelayEnd::Kind::WriteFailed, sent.error()};
        break;
      }
      if (!ec) continue;
    }
    if (ec == boost::asio::error::eof || (!ec && n == 0)) {
      co_await direction.at_end_of_stream();
      end = {RelayEnd::Kind::EndOfStream, {}};
    } else {
      end = {RelayEnd::Kind::ReadFailed, direction.read_error_text(ec)};
    }
    break;
  }
  shared.finish(self);
  co_return end;
}

}  // namespace relay_detail

// Relays between `a` and `b` until either side ends: bytes read from `a` go
// to `a_to_b`, bytes read from `b` to `b_to_a`.
template <class A, class B, class AToB, class BToA>
boost::asio::awaitable<RelayOutcome> relay_both_ways(A& a, B& b, AToB& a_to_b, BToA& b_to_a) {
  using namespace boost::asio::experimental::awaitable_operators;
  relay_detail::Shared shared;
  auto [from_a, from_b] = co_await (relay_detail::pump(a, a_to_b, shared, 0) &&
                                    relay_detail::pump(b, b_to_a, shared, 1));
  const int first = shared.first == 1 ? 1 : 0;
  co_return RelayOutcome{first, first == 0 ? std::move(from_a) : std::move(from_b)};
}

}  // namespace brelvo::proxy
