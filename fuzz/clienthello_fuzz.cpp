// The TLS ClientHello reader. Both entry points read the bytes alike; what
// they take is UTF-8; a whole first record reads the same with anything
// behind it, and any cut short of its end is not whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "proxy/connection/clienthello.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace hello = brelvo::proxy::clienthello;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const hello::ParsedClientHello parsed = hello::parse_client_hello(bytes);
  check(hello::parse_client_hello(fuzz::as_text(data, size)) == parsed);
  if (parsed.sni) check(brelvo::base::is_valid_utf8(*parsed.sni));
  for (const std::string& protocol : parsed.alpn) check(brelvo::base::is_valid_utf8(protocol));

  // The extension reader alone on the same bytes keeps to the same rules.
  hello::ParsedClientHello block;
  hello::parse_extensions(bytes, block);
  check(!block.complete);
  if (block.sni) check(brelvo::base::is_valid_utf8(*block.sni));
  for (const std::string& protocol : block.alpn) check(brelvo::base::is_valid_utf8(protocol));

  if (!parsed.complete) return 0;
  check(size >= 5);
  const std::size_t record = 5 + ((std::size_t{data[3]} << 8) | data[4]);
  check(record <= size);
  check(hello::parse_client_hello(bytes.first(record)) == parsed);
  check(!hello::parse_client_hello(bytes.first(record - 1)).complete);
  std::string longer(fuzz::as_text(data, size));
  longer += "\x16\x03\x01";
  check(hello::parse_client_hello(longer) == parsed);
  return 0;
}
