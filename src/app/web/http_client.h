#pragma once
// A small blocking HTTP client over libcurl for the two outside services
// (analytics and the update changelog). Each call makes its own handle and
// frees it, so calls share nothing and may run on any thread at once; each
// blocks until the exchange ends, so callers run it on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::app::web {

struct HttpRequest {
  std::string url;
  bool post = false;  // false: GET
  std::string body;   // the POST body
  std::string content_type;
  // Redirects are followed only up to this many; 0: not followed, the
  // redirect answer is the response.
  int max_redirects = 0;
  // false: straight to the server, whatever the environment says. A
  // loopback address is always reached straight.
  bool use_proxy = true;
  bool read_body = true;  // false: the response body is read and thrown away
  std::size_t max_body = 1024 * 1024;
  std::chrono::milliseconds timeout{15000};  // for the whole exchange, redirects included
  // When set, the body of a 2xx answer goes here chunk by chunk instead of
  // into HttpResponse::body (still at most max_body bytes in all), with the
  // announced length (none when unknown). Returning false stops the
  // transfer: perform then fails with "Transfer stopped for url ({url})".
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty unless read_body
  std::string url;   // the URL that answered, after redirects
};

// Only https URLs are allowed, or http to a loopback address (127.0.0.0/8,
// ::1, localhost). Fails with "URL not allowed: {url} (https only, or http to
// a loopback address)", or "Invalid URL: {url}" when it does not parse.
Result<> check_url(std::string_view url);

// Performs the request, checking the URL and every redirect target with
// check_url before connecting to it. Fails with the client's text: libcurl's
// text of the failure and its detail, then " for url ({url})" (so also for
// too many redirects), or "Response body larger than {max_body} bytes for
// url ({url})". An HTTP error status is not a failure here.
Result<HttpResponse> perform(const HttpRequest& request);

// perform() as a job for app::run_job.
struct PerformJob {
  HttpRequest request;
  Result<HttpResponse> operator()() const { return perform(request); }
};

// `base` without trailing slashes, then `path`.
std::string join_url(std::string_view base, std::string_view path);

// "HTTP status client error (404 Not Found) for url ({url})" for a status of
// 400-499, "... server error ..." for 500-599.
std::string status_error_text(long status, std::string_view url);

// The status as "{code} {reason}", the reason "<unknown status code>" when
// the code has no standard phrase.
std::string status_text(long status);

}  // namespace brelvo::app::web
