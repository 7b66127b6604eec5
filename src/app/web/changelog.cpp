#include "app/web/changelog.h"

#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/web/http_client.h"

namespace brelvo::app::changelog {

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxBody = 1024 * 1024;

// The body's entries whose value is a string, or why the body is not a
// JSON object. An entry of another kind is left out: one odd value must not
// cost the user every other release's notes.
Result<nlohmann::json> decode(const std::string& body) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // Without the library's "[json.exception.parse_error.N] " prefix.
    std::string reason = e.what();
    if (auto end = reason.find("] "); reason.starts_with("[") && end != std::string::npos) {
      reason.erase(0, end + 2);
    }
    return Error{"error decoding response body: " + reason};
  }
  if (!document.is_object()) {
    return Error{"error decoding response body: expected a JSON object"};
  }
  nlohmann::json texts = nlohmann::json::object();
  for (auto& [key, value] : document.items()) {
    if (value.is_string()) texts[key] = std::move(value);
  }
  return texts;
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> fetch(const WebSettings& web) {
  const std::string base_url = web.changelog_url;
  if (base_url.empty()) co_return Error{"Update changelog is not configured"};

  web::PerformJob job;
  job.request.url = web::join_url(base_url, "/downloads/changelog.json");
  job.request.max_redirects = kMaxRedirects;
  job.request.max_body = kMaxBody;
  auto done = co_await run_job(std::move(job));
  if (!done) co_return Error{done.error()};
  const Result<web::HttpResponse>& response = done.value();
  if (!response) co_return Error{response.error()};
  if (response->status >= 400 && response->status <= 599) {
    co_return Error{web::status_error_text(response->status, response->url)};
  }
  co_return decode(response->body);
}

}  // namespace brelvo::app::changelog
