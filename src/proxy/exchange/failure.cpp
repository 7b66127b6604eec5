#include "proxy/exchange/failure.h"

#include <initializer_list>

#include "http/answer.h"
#include "http/reason.h"
#include "platform/stderr_line.h"
#include "platform/unicode.h"
#include "proxy/exchange/background_error.h"
#include "proxy/exchange/store_flow.h"
#include "store/store.h"

namespace brelvo::proxy {
namespace {

struct Group {
  std::initializer_list<std::string_view> words;
  std::string_view category;
};

std::string_view classify(std::string_view error, std::initializer_list<Group> groups,
                          std::string_view otherwise) {
  std::string lower = platform::unicode_lower(error);
  for (const Group& group : groups) {
    for (std::string_view word : group.words) {
      if (lower.find(word) != std::string::npos) return group.category;
    }
  }
  return otherwise;
}

}  // namespace

std::string_view classify_connect_failure(std::string_view error) {
  return classify(
      error,
      {{{"refused", "econnrefused", "connection refused"}, "upstream-connect-refused"},
       {{"dns", "no addresses", "nodename", "not known", "no such host"}, "upstream-dns-failed"},
       {{"timeout", "timed out"}, "upstream-connect-timeout"}},
      "upstream-connect-failed");
}

std::string_view classify_tls_handshake(std::string_view error) {
  return classify(error,
                  {{{"certificate", "unknown_ca", "badcertificate", "pki", "unknownca", "alert"},
                    "tls-handshake-refused"}},
                  "tls-handshake-failed");
}

std::string_view classify_upstream_read(std::string_view error) {
  return classify(error,
                  {{{"timeout", "timed out"}, "upstream-read-timeout"},
                   {{"reset", "econnreset", "broken pipe"}, "upstream-read-reset"},
                   {{"closed", "eof", "unexpected eof", "end of file"}, "upstream-read-eof"}},
                  "upstream-read-failed");
}

std::string flow_error(std::string_view category, std::string_view detail) {
  std::string out(category);
  out += ": ";
  out += detail;
  return out;
}

std::string_view upstream_read_category(const ReadError& error) {
  switch (error.kind) {
    case ReadFailure::Timeout:
      return "upstream-read-timeout";
    case ReadFailure::Eof:
    case ReadFailure::TlsTruncated:
      return "upstream-read-eof";
    case ReadFailure::Reset:
      return "upstream-read-reset";
    case ReadFailure::Cut:
    case ReadFailure::TooLarge:
      return "upstream-read-failed";
    case ReadFailure::Invalid:
    case ReadFailure::Other:
      break;
  }
  return classify_upstream_read(error.text);
}

boost::asio::awaitable<std::string> record_failed_flow(store::Store& store, model::Flow& flow,
                                                       base::MonoClock::time_point start,
                                                       std::string_view category,
                                                       std::string_view detail) {
  std::string error = flow_error(category, detail);
  flow.error = error;
  flow.duration_ms = base::elapsed_ms(start);
  if (auto stored = co_await store_flow(store, flow); !stored)
    report_background_error(BackgroundWork::ErrorFlow, stored.error());
  co_return error;
}

boost::asio::awaitable<RequestOutcome> fail_exchange(Exchange& exchange, std::string_view category,
                                                     std::string_view detail) {
  std::string error = co_await record_failed_flow(*exchange.context.store, exchange.flow,
                                                  exchange.start, category, detail);
  co_return RequestOutcome::failed(std::move(error));
}

}  // namespace brelvo::proxy

namespace brelvo::proxy {

http::Response refusal_answer(int status, std::string_view text) {
  std::string_view reason = http::status_reason(static_cast<std::uint16_t>(status));
  if (status == 508) reason = "Loop Detected";
  if (status == 431) reason = "Request Header Fields Too Large";
  const model::HeaderList headers = {{"Content-Type", "text/plain"}};
  return http::answer(static_cast<std::uint16_t>(status), reason, headers, std::string(text));
}

std::string bad_gateway_answer() {
  return http::to_bytes(refusal_answer(502, "Brelvo: invalid upstream response")).value();
}

std::string unreachable_answer() {
  return http::to_bytes(http::plain_answer(502, "text/plain", std::string(kUpstreamUnreachable)))
      .value();
}

}  // namespace brelvo::proxy
