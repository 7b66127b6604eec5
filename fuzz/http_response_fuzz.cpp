// Responses as a server sends them, one after another (a 1xx before the
// final one), fed whole and in pieces; see message_stream.h for the input's
// layout and the checks made on every message. The lenient header
// reader runs on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/lenient_message.h"
#include "http/message_parser.h"
#include "message_stream.h"

namespace {

namespace fuzz = brelvo::fuzz;
using Role = brelvo::http::MessageParser::Role;

constexpr std::size_t kMaxMessages = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::read_input(data, size);
  if (!input) return 0;
  const std::string_view stream = input->stream;
  const fuzz::FeedPlan& plan = input->plan;

  (void)fuzz::parse_and_check(stream, Role::Response, plan, false, kMaxMessages);
  // The lenient header reader (for heads the parser refused) takes anything.
  (void)brelvo::http::parse_headers(stream);
  return 0;
}
