#include "proxy/reader/http_reader.h"

#include <algorithm>

namespace brelvo::proxy::detail {

bool is_end_of_stream(const boost::system::error_code& ec) { return ec == boost::asio::error::eof; }

base::MonoClock::duration next_read_timeout(const ReadLimits& limits,
                                            std::optional<base::MonoClock::time_point> deadline) {
  if (!deadline) return limits.read_timeout;
  const auto left = *deadline - base::MonoClock::now();
  if (left <= base::MonoClock::duration::zero()) return base::MonoClock::duration::zero();
  return std::min(limits.read_timeout, left);
}

base::MonoClock::time_point body_deadline(const ReadLimits::BodyPace& pace,
                                          base::MonoClock::time_point start,
                                          std::uint64_t received) {
  const std::uint64_t rate = std::max<std::uint64_t>(pace.min_rate, 1);
  // Whole seconds and the rest apart: no overflow for any message size.
  const auto earned =
      std::chrono::seconds(received / rate) +
      std::chrono::duration_cast<base::MonoClock::duration>(std::chrono::duration<double>(
          static_cast<double>(received % rate) / static_cast<double>(rate)));
  return start + pace.allowance + earned;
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
    // A folded field goes on as the head's parse holds it, one line.
    const std::size_t head_length = std::min(out.head->length, out.bytes.size());
    if (auto unfolded =
            http::unfolded_head(std::string_view(out.bytes).substr(0, head_length), *out.head)) {
      out.bytes.replace(0, head_length, *unfolded);
      out.head->length = unfolded->size();
    }
  }
}

}  // namespace brelvo::proxy::detail
