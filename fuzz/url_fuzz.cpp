// The WHATWG URL parser. The first byte's bit 0 asks for a base: the next
// byte is then the base's length and the base comes before the input. Every
// URL that parses serializes to a text that parses again to the same URL and
// the same serialization; its parts hold only what the Standard lets them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "platform/url/url.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace url = brelvo::platform::url;
using fuzz::check;

bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

void check_url(const url::Url& parsed) {
  const std::string href = parsed.href();
  // Everything outside the ASCII range and every control is percent-encoded
  // or punycoded; only an opaque path, query or fragment may keep a space.
  check(std::all_of(href.begin(), href.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
  check(!parsed.scheme.empty());
  check(printable_ascii(parsed.scheme));
  if (parsed.host) check(printable_ascii(*parsed.host) || parsed.host->empty());
  if (parsed.port) check(url::default_port(parsed.scheme) != parsed.port);
  if (parsed.is_special()) check(parsed.host.has_value() && !parsed.opaque_path);

  const auto again = url::parse(href);
  check(again.ok());
  check(again->href() == href);
  check(*again == parsed);

  // A parsed URL is a base for a relative reference, and for itself.
  const auto self = url::parse(href, &parsed);
  check(self.ok());
  check(self->href() == href);

  if (parsed.query) {
    for (const auto& [name, value] : url::parse_form_urlencoded(*parsed.query)) {
      check(brelvo::base::is_valid_utf8(name));
      check(brelvo::base::is_valid_utf8(value));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input = fuzz::as_text(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    const auto parsed = url::parse(input);
    if (parsed) check_url(*parsed);
    return 0;
  }
  if (input.empty()) return 0;
  const std::size_t base_length = std::min<std::size_t>(std::uint8_t(input[0]), input.size() - 1);
  const std::string_view base_text = input.substr(1, base_length);
  input.remove_prefix(1 + base_length);
  const auto base = url::parse(base_text);
  if (!base) return 0;
  check_url(*base);
  const auto parsed = url::parse(input, &*base);
  if (parsed) check_url(*parsed);
  return 0;
}
