#include "proxy/exchange/http_reader.h"

#include <algorithm>

namespace brelvo::proxy::detail {

bool is_end_of_stream(const boost::system::error_code& ec) { return ec == boost::asio::error::eof; }

MonoClock::duration next_read_timeout(const ReadLimits& limits,
                                      std::optional<MonoClock::time_point> head_deadline) {
  if (!head_deadline) return limits.read_timeout;
  const auto left = *head_deadline - MonoClock::now();
  if (left <= MonoClock::duration::zero()) return MonoClock::duration::zero();
  return std::min(limits.read_timeout, left);
}

bool feed_parser(http::MessageParser& parser, const std::string& buffer, std::size_t& used,
                 std::optional<http::ParseError>& invalid, bool stop_at_head) {
  if (used >= buffer.size()) return parser.done();
  auto fed = parser.feed(std::string_view(buffer).substr(used), stop_at_head);
  used += fed.used;
  if (fed.error) {
    invalid = std::move(fed.error);
    return true;
  }
  return parser.done();
}

void finish_message(ReadMessage& out, std::string& buffer, std::size_t used,
                    http::MessageParser& parser) {
  // Empty lines before a request line belong to no message.
  const std::size_t skipped = std::min<std::size_t>(used - parser.consumed(), buffer.size());
  // A refused or cut-off message keeps every byte that came.
  const std::size_t end =
      out.invalid || !parser.done() ? buffer.size() : std::min(buffer.size(), used);
  if (end < buffer.size()) out.leftover.assign(buffer, end, std::string::npos);
  buffer.resize(end);
  if (skipped > 0) buffer.erase(0, skipped);
  out.bytes = std::move(buffer);
  if (parser.head_done() && !out.invalid) {
    out.head = std::move(parser.head());
    out.body = std::move(parser.body());
  }
}

}  // namespace brelvo::proxy::detail
