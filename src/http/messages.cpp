#include "http/messages.h"

#include <algorithm>
#include <cstdio>

#include "http/field_text.h"
#include "platform/unicode.h"

namespace brelvo::http {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The last element of a comma-separated list, its parameters dropped.
std::string_view last_coding(std::string_view value) {
  std::string_view last;
  while (!value.empty()) {
    const auto comma = value.find(',');
    const std::string_view element = trimmed(value.substr(0, comma));
    if (!element.empty()) last = element;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return trimmed(last.substr(0, last.find(';')));
}

std::string version_text(unsigned version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

// The body as one chunk, when it has data.
void append_chunk(std::string& out, const std::string& body) {
  if (body.empty()) return;
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  out.append(size, static_cast<std::size_t>(n)).append(body).append("\r\n");
}

void append_body(std::string& out, const Head& head, const std::string& body) {
  if (head.framing.kind == Framing::Kind::None && body.empty()) return;
  if (!fields_say_chunked(head.fields)) {
    out.append(body);
    return;
  }
  append_chunk(out, body);
  out.append("0\r\n\r\n");
}

void append_fields(std::string& out, const std::vector<Field>& fields) {
  for (const Field& field : fields)
    out.append(field.name).append(": ").append(field.value).append("\r\n");
  out.append("\r\n");
}

Result<> check_fields(const std::vector<Field>& fields) {
  for (const Field& field : fields)
    if (auto checked = check_header_text(field.name, field.value); !checked) return checked;
  return {};
}

void append_status_head(std::string& out, const Response& response) {
  // A status code is three digits: a server's "099" goes on as it came, not
  // as "99", which no reader takes.
  std::string code = std::to_string(response.head.status);
  if (code.size() < 3) code.insert(0, 3 - code.size(), '0');
  out.append(version_text(response.head.version))
      .append(" ")
      .append(code)
      .append(" ")
      .append(response.head.reason)
      .append("\r\n");
  append_fields(out, response.head.fields);
}

std::size_t fields_size(const std::vector<Field>& fields) {
  std::size_t n = 2;
  for (const Field& field : fields) n += field.name.size() + field.value.size() + 4;
  return n;
}

}  // namespace

bool fields_say_chunked(const std::vector<Field>& fields) {
  const Field* last = nullptr;
  for (const Field& field : fields)
    if (platform::ascii_iequals(field.name, "transfer-encoding")) last = &field;
  return last && platform::ascii_iequals(last_coding(last->value), "chunked");
}

void remove_fields(std::vector<Field>& fields, std::string_view name) {
  std::erase_if(fields,
                [&](const Field& field) { return platform::ascii_iequals(field.name, name); });
}

void set_field(std::vector<Field>& fields, std::string_view name, std::string_view value) {
  auto existing = std::find_if(fields.begin(), fields.end(), [&](const Field& field) {
    return platform::ascii_iequals(field.name, name);
  });
  if (existing != fields.end()) {
    existing->value = value;
    return;
  }
  fields.push_back(Field{std::string(name), std::string(value)});
}

Result<> check_writable(const Request& request) {
  const Head& head = request.head;
  if (auto checked = check_method_text(head.method); !checked) return checked;
  if (has_line_break_or_nul(head.target))
    return Error{"request target must not contain CR, LF or NUL"};
  return check_fields(head.fields);
}

Result<> check_writable(const Response& response) {
  if (has_line_break_or_nul(response.head.reason))
    return Error{"reason phrase must not contain CR, LF or NUL"};
  return check_fields(response.head.fields);
}

Result<std::string> to_bytes(const Request& request) {
  if (auto checked = check_writable(request); !checked) return std::move(checked).take_error();
  const Head& head = request.head;
  std::string out;
  out.reserve(head.method.size() + head.target.size() + 11 + fields_size(head.fields) +
              request.body.size() + 32);
  out.append(head.method)
      .append(" ")
      .append(head.target)
      .append(" ")
      .append(version_text(head.version))
      .append("\r\n");
  append_fields(out, head.fields);
  append_body(out, head, request.body);
  return out;
}

Result<std::string> to_bytes(const Response& response) {
  if (auto checked = check_writable(response); !checked) return std::move(checked).take_error();
  std::string out;
  out.reserve(response.head.reason.size() + 16 + fields_size(response.head.fields) +
              response.body.size() + 32);
  append_status_head(out, response);
  append_body(out, response.head, response.body);
  return out;
}

Result<std::string> head_bytes(const Response& response) {
  if (auto checked = check_writable(response); !checked) return std::move(checked).take_error();
  std::string out;
  out.reserve(response.head.reason.size() + 16 + fields_size(response.head.fields));
  append_status_head(out, response);
  return out;
}

Result<std::string> cut_chunked_bytes(const Response& response) {
  auto out = head_bytes(response);
  if (out) append_chunk(*out, response.body);
  return out;
}

}  // namespace brelvo::http
