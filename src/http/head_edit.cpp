#include "http/head_edit.h"

#include "platform/unicode.h"

#include <algorithm>

namespace brelvo::http {

namespace {

// The one value that the Content-Length fields repeat, when they hold it
// more than once ("5, 5", or several fields of it); none otherwise.
std::optional<std::string_view> repeated_length(const std::vector<Field>& fields) {
  std::optional<std::string_view> value;
  std::size_t count = 0;
  for (const Field& field : fields) {
    if (!platform::ascii_iequals(field.name, "content-length")) continue;
    std::string_view rest = field.value;
    for (;;) {
      const auto comma = rest.find(',');
      std::string_view token = rest.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
        token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.remove_suffix(1);
      if (token.empty() || (value && *value != token)) return std::nullopt;
      value = token;
      ++count;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (count < 2) return std::nullopt;
  return value;
}

}  // namespace

void relay_to_client(Head& head, ClientConnection connection) {
  std::vector<Field> fields;
  fields.reserve(head.fields.size() + 1);
  std::optional<std::string> length;
  if (auto repeated = repeated_length(head.fields)) length.emplace(*repeated);
  bool length_written = false;
  for (Field& field : head.fields) {
    if (platform::ascii_iequals(field.name, "connection") ||
        platform::ascii_iequals(field.name, "keep-alive"))
      continue;
    if (length && platform::ascii_iequals(field.name, "content-length")) {
      if (!length_written) fields.push_back(Field{"Content-Length", *length});
      length_written = true;
      continue;
    }
    fields.push_back(std::move(field));
  }
  if (connection == ClientConnection::Closes)
    fields.push_back(Field{"Connection", "close"});
  else if (head.version == 10)
    fields.push_back(Field{"Connection", "keep-alive"});
  head.fields = std::move(fields);
  head.keep_alive = connection == ClientConnection::GoesOn;
}

}  // namespace brelvo::http
