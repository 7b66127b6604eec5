#include "rules/rewrite.h"

#include <algorithm>

#include "http/answer.h"
#include "http/field_text.h"
#include "http/reason.h"
#include "platform/unicode.h"

namespace brelvo::rules {
namespace {

// A configured header goes out only with a name that is a token and a
// name and value free of line breaks and NUL: an empty name or one with
// blanks, a colon or other separators makes a line no reader takes as the
// field meant (a leading blank even folds it into the line before).
bool writable_header(const model::Header& h) {
  return http::is_token(h.first) && !http::has_line_break_or_nul(h.second);
}

struct Side {
  const model::HeaderList& set_headers;
  const std::vector<std::string>& remove_headers;
  const std::optional<std::string>& body;
};

// The side's edits on a parsed message's fields and body.
void rewrite_value(std::vector<http::Field>& fields, std::string& body, const Side& side) {
  for (const std::string& name : side.remove_headers) http::remove_fields(fields, name);
  for (const model::Header& pair : side.set_headers) {
    if (writable_header(pair)) http::set_field(fields, pair.first, pair.second);
  }
  if (side.body) {
    body = *side.body;
    http::remove_fields(fields, "content-length");
    http::remove_fields(fields, "transfer-encoding");
    fields.push_back(http::Field{"Content-Length", std::to_string(body.size())});
  }
}

}  // namespace

void apply_rewrite(http::Request& request, const RewriteConfig& config) {
  rewrite_value(request.head.fields, request.body,
                Side{config.set_headers, config.remove_headers, config.body});
}

void apply_rewrite_response(http::Response& response, const RewriteConfig& config) {
  rewrite_value(
      response.head.fields, response.body,
      Side{config.response_set_headers, config.response_remove_headers, config.response_body});
}

http::Response mock_response(const MockConfig& config) {
  model::HeaderList headers;
  headers.reserve(config.headers.size() + 1);
  const bool has_content_type =
      std::any_of(config.headers.begin(), config.headers.end(), [](const model::Header& h) {
        return writable_header(h) && platform::ascii_iequals(h.first, "content-type");
      });
  if (!has_content_type) headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  for (const model::Header& h : config.headers) {
    if (!writable_header(h) || platform::ascii_iequals(h.first, "content-length")) continue;
    headers.push_back(h);
  }
  return http::answer(config.status, http::status_reason(config.status, http::Reasons::Core),
                      headers, config.body);
}

}  // namespace brelvo::rules
