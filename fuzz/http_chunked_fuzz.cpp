// A chunked response body: the input (after the plan, see message_stream.h)
// follows a fixed head that announces chunked, and the parser keeps the
// de-chunked data. Whenever the strict parser reads the body to its end
// without an error, the lenient http::dechunk() of the same bytes gives the same
// data (see below for the one kind of body it refuses).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/lenient_message.h"
#include "http/message_parser.h"
#include "message_stream.h"

namespace {

namespace fuzz = brelvo::fuzz;
using fuzz::require;
using Role = brelvo::http::MessageParser::Role;

constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::read_input(data, size);
  if (!input) return 0;
  (void)brelvo::http::dechunk(input->stream);

  const std::string stream = std::string(kHead) + std::string(input->stream);
  fuzz::FeedPlan plan = input->plan;
  plan.head_request = false;

  const auto whole = fuzz::parse_and_check(stream, Role::Response, plan, true, 1);

  require(whole.size() == 1);
  const fuzz::Message& message = whole.front();
  // A body the parser refused leaves no head to look at; a body cut off by
  // the end of the input keeps it.
  require(message.head_done || message.error == brelvo::http::ParseError::Kind::Invalid);
  if (!message.head_done) return 0;
  require(message.head.length == kHead.size());
  require(message.head.framing.kind == brelvo::http::Framing::Kind::Chunked);
  if (!message.complete()) return 0;

  const std::string_view body = std::string_view(stream).substr(
      message.head.length, static_cast<std::size_t>(message.consumed) - message.head.length);
  // What the strict parser takes apart, the flow's de-chunking reads alike.
  const auto data_of_body = brelvo::http::dechunk(body);
  require(data_of_body.has_value());
  require(*data_of_body == message.body);
  return 0;
}
