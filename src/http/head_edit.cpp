#include "http/head_edit.h"

#include "platform/unicode.h"

#include <algorithm>

namespace brelvo::http {

std::vector<std::string_view> field_lines(std::string_view head) {
  std::vector<std::string_view> out;
  auto first = head.find("\r\n");
  if (first == std::string_view::npos) return out;
  std::size_t at = first + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    if (end == at) break;  // the blank line
    out.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::string_view field_name(std::string_view line) {
  auto name = line.substr(0, line.find(':'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

namespace {

bool is_continuation(std::string_view line) { return line.front() == ' ' || line.front() == '\t'; }

bool is_field(std::string_view line, std::string_view name) {
  return platform::ascii_iequals(field_name(line), name);
}

bool is_connection_field(std::string_view line) {
  return is_field(line, "connection") || is_field(line, "keep-alive");
}

// The one value that the Content-Length fields among `lines` repeat, when
// they hold it more than once ("5, 5", or several lines of it); none
// otherwise (a folded length is left alone).
std::optional<std::string_view> repeated_length(const std::vector<std::string_view>& lines) {
  std::optional<std::string_view> value;
  std::size_t count = 0;
  bool in_length = false;
  for (std::string_view line : lines) {
    if (is_continuation(line)) {
      if (in_length) return std::nullopt;
      continue;
    }
    in_length = is_field(line, "content-length");
    const auto colon = line.find(':');
    if (!in_length || colon == std::string_view::npos) continue;
    std::string_view rest = line.substr(colon + 1);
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

// The message with its head's Connection and Keep-Alive fields dropped,
// "Connection: {connection}" put last unless `connection` is empty, and,
// with `length`, its Content-Length fields as one line of that value.
// `end` is where the head's blank line starts.
std::string edited(std::string_view message, std::size_t end,
                   const std::vector<std::string_view>& lines, std::string_view connection,
                   std::optional<std::string_view> length) {
  const auto first = message.find("\r\n");
  std::string out;
  out.reserve(message.size() + 24);
  out.append(message.substr(0, first + 2));
  bool dropping = false;
  bool length_written = false;
  for (std::string_view line : lines) {
    if (!is_continuation(line)) {
      dropping = is_connection_field(line);
      if (length && is_field(line, "content-length")) {
        dropping = true;
        if (!length_written) out.append("Content-Length: ").append(*length).append("\r\n");
        length_written = true;
      }
    }
    if (dropping) continue;
    out.append(line).append("\r\n");
  }
  if (!connection.empty()) out.append("Connection: ").append(connection).append("\r\n");
  out.append("\r\n");
  out.append(message.substr(end + 4));
  return out;
}

// The one value that the Content-Length fields repeat, as repeated_length
// reads field lines.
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

std::string with_connection_close(std::string_view message) {
  const auto end = message.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::string(message);
  return edited(message, end, field_lines(message.substr(0, end + 4)), "close", std::nullopt);
}

std::optional<std::string> relayed_answer(std::string_view message, ClientConnection connection) {
  const auto end = message.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> lines = field_lines(message.substr(0, end + 4));
  const std::optional<std::string_view> length = repeated_length(lines);
  if (connection == ClientConnection::Closes) return edited(message, end, lines, "close", length);
  const bool http10 = message.starts_with("HTTP/1.0 ");
  const bool connection_fields = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
    return !is_continuation(line) && is_connection_field(line);
  });
  if (!http10 && !connection_fields && !length) return std::nullopt;
  return edited(message, end, lines, http10 ? "keep-alive" : "", length);
}

}  // namespace brelvo::http
