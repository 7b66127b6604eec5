#include "http/flow_fields.h"

#include <utility>

#include "base/utf8.h"
#include "platform/base64.h"
#include "platform/unicode.h"

namespace brelvo::http {

void set_body_data_moved(model::Flow& flow, bool request, std::string&& moved) {
  // Taken over either way: the caller's string is left empty.
  std::string data = std::move(moved);
  std::string& text = request ? flow.request_body : flow.response_body;
  std::string& encoded = request ? flow.request_body_base64 : flow.response_body_base64;
  if (base::is_valid_utf8(data)) {
    text = std::move(data);
    encoded.clear();
  } else {
    text.clear();
    encoded = platform::base64::encode(data);
  }
}

void set_body_data(model::Flow& flow, bool request, std::string_view data) {
  std::string& text = request ? flow.request_body : flow.response_body;
  std::string& encoded = request ? flow.request_body_base64 : flow.response_body_base64;
  // Copied once, into the field that keeps it.
  if (base::is_valid_utf8(data)) {
    text.assign(data);
    encoded.clear();
  } else {
    encoded = platform::base64::encode(data);  // before `data` may go with the text
    text.clear();
  }
}

namespace {

// The text as lossy UTF-8, trimmed; valid text (nearly every field) is
// trimmed where it lies and copied once.
std::string trimmed_utf8(std::string_view text) {
  if (base::is_valid_utf8(text)) return std::string(platform::trim_unicode_whitespace(text));
  return std::string(platform::trim_unicode_whitespace(base::to_utf8_lossy(text)));
}

}  // namespace

model::HeaderList header_list(const Head& head) {
  model::HeaderList out;
  out.reserve(head.fields.size());
  for (const Field& field : head.fields)
    out.emplace_back(trimmed_utf8(field.name), trimmed_utf8(field.value));
  return out;
}

}  // namespace brelvo::http
