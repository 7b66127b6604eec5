#pragma once
// Failure classification of exchanges that fail on the way, and the storing
// of their flows. A flow's error is "{category}: {detail}": a fixed
// kebab-case category that the user interface can group and filter by, and
// the failure's own text.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/mono_clock.h"
#include "http/messages.h"
#include "model/flow.h"
#include "proxy/exchange/exchange.h"
#include "proxy/exchange/outcome.h"
#include "proxy/reader/read_error.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::proxy {

// Each classifier lower-cases the whole text (full Unicode lower-casing) and
// returns the category of the first group with a word found anywhere in it;
// any text is accepted, the empty one giving the last category.

// "upstream-connect-refused" (refused, econnrefused, connection refused),
// "upstream-dns-failed" (dns, no addresses, nodename, not known,
// no such host), "upstream-connect-timeout" (timeout, timed out), otherwise
// "upstream-connect-failed".
std::string_view classify_connect_failure(std::string_view error);

// "tls-handshake-refused" (certificate, unknown_ca, badcertificate, pki,
// unknownca, alert), otherwise "tls-handshake-failed".
std::string_view classify_tls_handshake(std::string_view error);

// "upstream-read-timeout" (timeout, timed out), "upstream-read-reset" (reset,
// econnreset, broken pipe), "upstream-read-eof" (closed, eof, unexpected eof,
// end of file), otherwise "upstream-read-failed".
std::string_view classify_upstream_read(std::string_view error);

// The flow category of a failed upstream read, by its kind:
// "upstream-read-timeout", "upstream-read-eof" (Eof, TlsTruncated),
// "upstream-read-reset", "upstream-read-failed" (Cut, TooLarge); the text of
// any other kind is classified with classify_upstream_read.
std::string_view upstream_read_category(const ReadError& error);

// Categories of exchanges that were refused rather than failed: a client
// request that is not valid HTTP/1.x (answered 400, or 501 for a transfer
// coding the proxy cannot take apart), an answer from the upstream server
// that is not (answered 502, or the client connection closed when its head
// was already relayed), and a request addressed to this proxy itself
// (answered 508).
inline constexpr std::string_view kInvalidRequestCategory = "client-request-invalid";
inline constexpr std::string_view kInvalidResponseCategory = "upstream-response-invalid";
inline constexpr std::string_view kLoopCategory = "proxy-loop-detected";

// Categories of exchanges that failed on the client's side: a request whose
// body did not come within its deadline ("HTTP read timeout"), and an
// answer that could not be written to the client (the client went away, or
// took no byte within the write limit: "HTTP write timeout").
inline constexpr std::string_view kClientReadTimeoutCategory = "client-read-timeout";
inline constexpr std::string_view kClientWriteCategory = "client-write-failed";

// The whole answer of such a refusal (http::answer): "HTTP/1.1 {status}
// {reason}", a plain-text body of `text`, its length, and "Connection:
// close".
http::Response refusal_answer(int status, std::string_view text);

// The bytes of the 502 answer to an invalid upstream answer.
std::string bad_gateway_answer();

// The body of the 502 answer when the upstream server cannot be reached.
inline constexpr std::string_view kUpstreamUnreachable = "Brelvo: upstream unreachable";
// The bytes of that 502 answer, as plain text.
std::string unreachable_answer();

// The flow error text "{category}: {detail}".
std::string flow_error(std::string_view category, std::string_view detail);

// Sets the flow's error to flow_error(category, detail) and its durationMs
// to the whole milliseconds since `start`, stores it with store_flow
// (proxy/exchange/store_flow.h) and returns the error text. Never fails: a
// store failure is reported as "failed to record error flow: {}"
// (proxy/exchange/background_error.h). Everything else the caller filled
// in stays. `store`, `flow` and the texts must outlive the wait.
boost::asio::awaitable<std::string> record_failed_flow(store::Store& store, model::Flow& flow,
                                                       base::MonoClock::time_point start,
                                                       std::string_view category,
                                                       std::string_view detail);

// The exchange failed: records its flow with record_failed_flow (its store,
// durationMs from its start) and returns the outcome that fails with the
// flow's error text. Never fails otherwise. The texts must outlive the wait.
boost::asio::awaitable<RequestOutcome> fail_exchange(Exchange& exchange, std::string_view category,
                                                     std::string_view detail);

}  // namespace brelvo::proxy
