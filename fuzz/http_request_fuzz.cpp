// Requests as a client sends them, pipelined, fed whole and in pieces; see
// message_stream.h for the input's layout and the checks made on every
// message. The request reader of the flow, the lenient reader of refused requests
// and the target helpers run on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message_parser.h"
#include "http/request_meta.h"
#include "message_stream.h"

namespace {

namespace fuzz = brelvo::fuzz;
using fuzz::require;
using Role = brelvo::http::MessageParser::Role;

constexpr std::size_t kMaxMessages = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::read_input(data, size);
  if (!input) return 0;
  const std::string_view stream = input->stream;
  const fuzz::FeedPlan& plan = input->plan;

  fuzz::FeedPlan request_plan = plan;
  request_plan.head_request = false;
  const auto whole =
      fuzz::parse_and_check(stream, Role::Request, request_plan, false, kMaxMessages);
  for (const fuzz::Message& message : whole) {
    if (!message.head_done) continue;
    fuzz::check_authority_and_target(message.head.target, plan.empty_port_ok);
    if (const std::string* host = message.head.find("host"))
      fuzz::check_authority_and_target(*host, plan.empty_port_ok);
  }

  // Every parsed head gives a request for the flow, with the head's method;
  // the lenient reader of refused requests takes anything.
  for (const fuzz::Message& message : whole) {
    if (!message.head_done) continue;
    const auto meta = brelvo::http::request_meta(message.head, {});
    if (meta.ok()) require(meta.value().method == message.head.method);
  }
  (void)brelvo::http::refused_request_meta(stream, nullptr);
  fuzz::check_authority_and_target(stream, plan.empty_port_ok);
  return 0;
}
