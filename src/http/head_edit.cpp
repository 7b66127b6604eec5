#include "http/head_edit.h"

#include "platform/unicode.h"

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

std::string with_connection_close(std::string_view message) {
  const auto end = message.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::string(message);
  const std::string_view head = message.substr(0, end + 4);
  const auto first = head.find("\r\n");
  std::string out;
  out.reserve(message.size() + 19);
  out.append(head.substr(0, first + 2));
  bool dropping = false;
  for (std::string_view line : field_lines(head)) {
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    if (!continuation) {
      const auto name = field_name(line);
      dropping = platform::ascii_iequals(name, "connection") ||
                 platform::ascii_iequals(name, "keep-alive");
    }
    if (dropping) continue;
    out.append(line).append("\r\n");
  }
  out.append("Connection: close\r\n\r\n");
  out.append(message.substr(end + 4));
  return out;
}

}  // namespace brelvo::http
