// application/x-www-form-urlencoded parsing as the URL Standard defines it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/url/encoding.h"
#include "platform/url/url.h"

namespace brelvo::platform::url {
namespace {

// "+" to space, percent escapes decoded, then UTF-8 decoded with U+FFFD for
// ill-formed bytes (a BOM is kept).
std::string decode_component(std::string_view bytes) {
  std::string decoded = detail::percent_decode(bytes, /*plus_as_space=*/true);
  if (base::is_valid_utf8(decoded)) return decoded;
  return base::to_utf8_lossy(decoded);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

}  // namespace brelvo::platform::url
