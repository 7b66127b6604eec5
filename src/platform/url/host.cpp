#include "platform/url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/number_text.h"
#include "base/utf8.h"
#include "platform/url/encoding.h"

namespace brelvo::platform::url::detail {
namespace {

constexpr int kEnd = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Forbidden host code points: NUL, tab, LF, CR, space # / : < > ? @ [ \ ] ^ |.
// Forbidden domain code points add the other C0 controls, "%" and DEL.
enum : std::uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

constexpr std::array<std::uint8_t, 256> kHostTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = kForbiddenDomain;
  table['%'] = table[0x7F] = kForbiddenDomain;
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    table[c] = kForbiddenHost | kForbiddenDomain;
  }
  return table;
}();

bool is_forbidden_host_code_point(unsigned char c) { return (kHostTable[c] & kForbiddenHost) != 0; }
bool is_forbidden_domain_code_point(unsigned char c) {
  return (kHostTable[c] & kForbiddenDomain) != 0;
}

// ---- IPv4 ----

// Any number at or above 2^32 fails the same way, so parsing saturates there.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 32;

// The IPv4 number parser: decimal, "0x" hex or leading-"0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const int digit = base::hex_digit_value(static_cast<unsigned char>(ch));
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// Whether the last label (ignoring one trailing dot) is a number, which makes
// the whole host an IPv4 address or a failure.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::string_view last = input;
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_digit(ch);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    if (count == numbers.size()) return std::nullopt;  // more than four parts
    const auto dot = input.find('.', start);
    const auto number = parse_ipv4_number(input.substr(start, dot - start));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEnd;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != kEnd) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && base::hex_digit_value(at(p)) >= 0) {
      value = value * 0x10 + static_cast<unsigned>(base::hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The first of the longest runs of two or more zero pieces, or -1.
int compressed_piece_index(const Ipv6& address) {
  int longest_index = -1;
  int longest_size = 1;
  int found_index = -1;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index = -1;
      found_size = 0;
    } else {
      if (found_index == -1) found_index = i;
      ++found_size;
    }
  }
  return found_size > longest_size ? found_index : longest_index;
}

void append_ipv6(std::string& out, const Ipv6& address) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  const int compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += kLowerHex[digit];
    }
    if (i != 7) out += ':';
  }
}

// ---- Domains ----

const UIDNA* uts46() {
  // Nontransitional processing with the bidi and joiner checks; STD3 rules,
  // hyphen checks and DNS length checks stay off (errors masked below).
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that only CheckHyphens or VerifyDnsLength would report.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of well-formed UTF-8 `domain` into `out`.
bool unicode_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr ||
      domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return false;
  }
  out.resize(domain.size() * 2 + 32);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<std::size_t>(length));
    return (info.errors & ~kIgnoredIdnaErrors) == 0;
  }
  return false;
}

// Whether a label of the lower-cased domain `domain` begins with "xn--".
bool has_ace_label(std::string_view domain) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    if (domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)
            .starts_with("xn--")) {
      return true;
    }
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

HostError parse_domain(std::string_view input, std::string& out) {
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // An ASCII domain is only lower-cased, whatever ToASCII would say of it,
  // unless a label is Punycode ("xn--", any case): that label must decode to
  // a valid international name, so the domain goes through ToASCII.
  out.resize(domain.size());
  bool ascii = true;
  bool forbidden = false;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto ch = static_cast<unsigned char>(domain[i]);
    ascii = ascii && ch < 0x80;
    forbidden = forbidden || is_forbidden_domain_code_point(ch);
    out[i] = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  }
  if (!ascii || has_ace_label(out)) {
    // Ill-formed UTF-8 would decode to U+FFFD, which ToASCII rejects.
    if (!base::is_valid_utf8(domain) || !unicode_to_ascii(domain, out)) return HostError::kIdna;
    forbidden = false;
    for (char ch : out)
      forbidden = forbidden || is_forbidden_domain_code_point(static_cast<unsigned char>(ch));
  }
  if (out.empty()) return HostError::kIdna;
  if (forbidden) return HostError::kForbiddenCharacter;
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return HostError::kIpv4;
    out = serialize_ipv4(*address);
  }
  return HostError::kNone;
}

}  // namespace

HostError parse_host(std::string_view input, bool opaque, std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return HostError::kIpv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return HostError::kIpv6;
    out += '[';
    append_ipv6(out, *address);
    out += ']';
    return HostError::kNone;
  }
  if (opaque) {
    for (char ch : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
        return HostError::kForbiddenCharacter;
      }
    }
    append_encoded(out, input, kC0ControlSet);
    return HostError::kNone;
  }
  return parse_domain(input, out);
}

}  // namespace brelvo::platform::url::detail
