#include "app/web/telemetry.h"

#include <cstdint>
#include <utility>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/web/http_client.h"
#include "base/number_text.h"
#include "base/utf8.h"

namespace brelvo::app::telemetry {

namespace {

constexpr std::size_t kMaxKeyBytes = 256;
constexpr std::size_t kMaxTextChars = 180;

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    if (!step.valid || !is_white_space(step.code_point)) return false;
    pos += step.length;
  }
  return true;
}

bool is_hex(char c) { return base::hex_digit_value(static_cast<unsigned char>(c)) >= 0; }

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// The textual forms: hyphenated, 32 digits, hyphenated in braces, or the
// hyphenated form as a URN.
bool is_uuid(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.starts_with(kUrn)) return is_hyphenated_uuid(text.substr(kUrn.size()));
  return is_hyphenated_uuid(text);
}

bool is_supported_event(std::string_view event) {
  return event == "app_started" || event == "feature_used" || event == "client_error";
}

bool is_text_property(std::string_view key) {
  return key == "page" || key == "entry" || key == "result" || key == "source" ||
         key == "feature" || key == "message" || key == "app_version";
}

// The first `limit` Unicode scalar values of `text`.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < limit && pos < text.size(); ++chars) {
    pos += base::decode_utf8(text, pos).length;
  }
  return text.substr(0, pos);
}

nlohmann::json allowed_properties(const nlohmann::json& properties) {
  nlohmann::json kept = nlohmann::json::object();
  if (!properties.is_object()) return kept;
  for (const auto& [key, value] : properties.items()) {
    if (is_text_property(key) && value.is_string()) {
      kept[key] = first_chars(value.get_ref<const std::string&>(), kMaxTextChars);
    } else if (key == "count" && value.is_number_unsigned()) {
      kept[key] = value;
    } else if (key == "count" && value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      kept[key] = value.get<std::uint64_t>();
    }
  }
  kept["$process_person_profile"] = false;
  return kept;
}

}  // namespace

Result<nlohmann::json> event_payload(std::string_view api_key, std::string_view distinct_id,
                                     std::string_view event, nlohmann::json properties) {
  if (api_key.size() > kMaxKeyBytes || is_blank(api_key)) {
    return Error{"Invalid telemetry project key"};
  }
  if (!is_uuid(distinct_id)) return Error{"Invalid anonymous telemetry id"};
  if (!is_supported_event(event)) return Error{"Unsupported telemetry event"};
  nlohmann::json payload = nlohmann::json::object();
  payload["api_key"] = std::string(api_key);
  payload["distinct_id"] = std::string(distinct_id);
  payload["event"] = std::string(event);
  payload["properties"] = allowed_properties(properties);
  return payload;
}

boost::asio::awaitable<Result<>> send_event(const WebSettings& web, std::string api_key,
                                            std::string distinct_id, std::string event,
                                            nlohmann::json properties) {
  const std::string base_url = web.analytics_url;
  auto payload = event_payload(api_key, distinct_id, event, std::move(properties));
  if (!payload) co_return Error{payload.error()};
  if (base_url.empty()) co_return Result<>();

  web::PerformJob job;
  job.request.url = web::join_url(base_url, "/i/v0/e/");
  job.request.post = true;
  job.request.body = payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  job.request.content_type = "application/json";
  job.request.max_redirects = 0;
  job.request.use_proxy = false;
  job.request.read_body = false;
  auto done = co_await run_job(std::move(job));
  if (!done) co_return Error{done.error()};
  const Result<web::HttpResponse>& response = done.value();
  if (!response) co_return Error{response.error()};
  if (response->status < 200 || response->status > 299) {
    co_return Error{"Telemetry ingestion returned " + web::status_text(response->status)};
  }
  co_return Result<>();
}

}  // namespace brelvo::app::telemetry
