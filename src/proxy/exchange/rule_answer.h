#pragma once
// The answers the proxy makes itself for a rule that answers a request
// locally: block, map local, mock and reply from a recorded flow.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/messages.h"
#include "http/request_meta.h"
#include "rules/configs.h"
#include "rules/decision.h"
#include "rules/map_local.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// What a local rule gives a request: the whole answer to write (none for a
// disconnect, or for an action that forwards) and the error its flow
// records (none when it answered as asked). For a map-local file larger
// than a flow keeps, `file` is the open file: the answer's body is only its
// first part and the rest follows it from the file (answer_locally,
// proxy/exchange/file_answer.h).
struct RuleAnswer {
  std::optional<http::Response> response;
  std::optional<std::string> error;
  std::optional<rules::MapLocalOpened> file;
};

// The answer of `evaluation`'s decision to `request`:
//  - block: 403, text/plain, "Blocked by Brelvo";
//  - map local: 200 with the file that the rule's pattern and target name
//    for the request's host followed by its path (opened and read on the
//    blocking pool), its content type from the file's name; a missing file
//    404 and any other failure 500, each text/plain "Brelvo Map Local
//    error: {why}" with {why} as the error. A file whose answer would not
//    fit in what a forwarded answer's capture keeps (16 MiB, head
//    included) is not read whole: the answer's Content-Length is the
//    file's size, its body the first 16 MiB less the head, and `file` the
//    open file the rest comes from;
//  - mock: the rule's answer (rules::mock_response) after its delay, which
//    holds no thread;
//  - reply from flow: reply_from_flow_response with the error "Answered
//    from historical flow {id}", or 500 text/plain "Brelvo Reply from flow
//    error: {why}" with {why} as the error;
//  - disconnect, pass, map remote: nothing.
// `store` serves reply from flow; it, `evaluation` and `request` must
// outlive the wait.
boost::asio::awaitable<RuleAnswer> answer_for(const rules::Evaluation& evaluation,
                                              const http::RequestMeta& request,
                                              store::Store& store);

// The stored response of the configured flow as a complete HTTP/1.1 answer:
// the status with its phrase from status_reason, the stored headers except
// hop-by-hop ones and Content-Length (time headers moved to the present when
// refreshTimes is set), a fresh Content-Length, "Connection: close" and the
// body. Errors: "flowId is required", "flow \"{}\" not found",
// "flow \"{}\" has no response", "flow \"{}\" has an undecodable response
// body", "flow \"{}\" has a response that cannot be sent: {why}" (a kept
// header holding CR, LF or NUL, http::check_writable), or the store's text.
Result<http::Response> reply_from_flow_response(store::Store& store,
                                                const rules::ReplyFromFlowConfig& config);

}  // namespace brelvo::proxy
