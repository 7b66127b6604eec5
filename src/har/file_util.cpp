#include "har/file_util.h"

#include "platform/unicode.h"

namespace brelvo::har {

Result<std::filesystem::path> checked_path(std::string_view path, std::string_view label) {
  const std::string_view trimmed = platform::trim_unicode_whitespace(path);
  if (trimmed.empty()) return Error{std::string(label) + " path is required"};
  if (trimmed.front() != '/')
    return Error{std::string(label) + " path must be an absolute file path"};
  return std::filesystem::path(std::string(trimmed));
}

std::string os_reason(const std::string& text, const std::filesystem::path& path) {
  const std::string marker = " " + path.string() + ": ";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  return text.substr(at + marker.size());
}

}  // namespace brelvo::har
