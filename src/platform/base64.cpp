#include "platform/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace brelvo::platform::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two alphabet characters, so one lookup yields
// half of an output group.
constexpr std::array<char, 4096 * 2> make_pair_table() {
  std::array<char, 4096 * 2> t{};
  for (int v = 0; v < 4096; ++v) {
    t[2 * v] = kAlphabet[v >> 6];
    t[2 * v + 1] = kAlphabet[v & 63];
  }
  return t;
}
constexpr std::array<char, 4096 * 2> kPairs = make_pair_table();

constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kPad = 0xFD;
constexpr std::uint8_t kInvalid = 0xFF;

// Byte -> 6-bit value, or one of the markers above.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = kSkip;
  t['='] = kPad;
  return t;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string encode(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::string out((n + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  // Six bytes at a time, read as one big-endian word while eight can be
  // read: four 12-bit pieces, eight characters.
  for (; i + 8 <= n; i += 6, o += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    word = __builtin_bswap64(word);
    std::memcpy(o, &kPairs[2 * ((word >> 52) & 0xFFF)], 2);
    std::memcpy(o + 2, &kPairs[2 * ((word >> 40) & 0xFFF)], 2);
    std::memcpy(o + 4, &kPairs[2 * ((word >> 28) & 0xFFF)], 2);
    std::memcpy(o + 6, &kPairs[2 * ((word >> 16) & 0xFFF)], 2);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
  }
  if (const std::size_t rest = n - i; rest > 0) {
    const std::uint32_t b0 = in[i];
    const std::uint32_t b1 = rest == 2 ? in[i + 1] : 0;
    o[0] = kAlphabet[b0 >> 2];
    o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = rest == 2 ? kAlphabet[(b1 & 15) << 2] : '=';
    o[3] = '=';
  }
  return out;
}

Result<std::string> decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Six bits per symbol: never more than 3 * n / 4 bytes come out.
  std::string out(n / 4 * 3 + 3, '\0');
  char* o = out.data();
  std::uint32_t acc = 0;
  int pending = 0;  // bits in `acc` not yet written out
  std::size_t i = 0;
  while (i < n) {
    // Fast path: four symbols on a group boundary make three bytes.
    if (pending == 0 && i + 4 <= n) {
      const std::uint32_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                          d = kDecode[in[i + 3]];
      if ((a | b | c | d) < 64) {
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>((v >> 8) & 0xFF);
        o[2] = static_cast<char>(v & 0xFF);
        o += 3;
        i += 4;
        continue;
      }
    }
    const std::uint8_t v = kDecode[in[i++]];
    if (v < 64) {
      acc = (acc << 6) | v;
      if (pending < 2) {
        pending += 6;
      } else {
        pending -= 2;
        *o++ = static_cast<char>((acc >> pending) & 0xFF);
      }
      continue;
    }
    if (v == kSkip) continue;
    if (v == kPad) break;
    return Error{"invalid base64 text"};
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace brelvo::platform::base64
