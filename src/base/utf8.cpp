#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brelvo::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// An ill-formed sequence: where it starts and the bytes of its maximal subpart.
struct Invalid {
  std::size_t pos;
  std::size_t length;
};

// The first ill-formed sequence at or after `pos`; {text.size(), 0} when
// the rest of `text` is well-formed.
Invalid find_invalid(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    // Runs of ASCII (most bodies are all ASCII) 64 and 16, then eight
    // bytes at a time.
#if defined(__SSE2__)
    while (text.size() - pos >= 64) {
      const auto* at = reinterpret_cast<const __m128i*>(text.data() + pos);
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
      if (_mm_movemask_epi8(any) != 0) break;
      pos += 64;
    }
    while (text.size() - pos >= 16) {
      const auto* at = reinterpret_cast<const __m128i*>(text.data() + pos);
      if (_mm_movemask_epi8(_mm_loadu_si128(at)) != 0) break;
      pos += 16;
    }
#endif
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::uint64_t word;
    while (text.size() - pos >= sizeof word) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if (word & kHighBits) break;
      pos += sizeof word;
    }
    // The ASCII bytes before the next byte above 0x7F, one by one: a short
    // text (a header field) ends here without going round again.
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    if (pos == text.size()) break;
    const Utf8Step step = decode_utf8(text, pos);
    if (!step.valid) return {pos, step.length};
    pos += step.length;
  }
  return {text.size(), 0};
}

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char lead = s[pos];
  if (lead < 0x80) return {lead, 1, true};

  // Number of continuation bytes and the allowed range of the first one.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + len >= n) return {kReplacement, len, false};
    const unsigned char b = s[pos + len];
    const bool ok = i == 0 ? (b >= lo && b <= hi) : continuation(b);
    if (!ok) return {kReplacement, len, false};
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

bool is_valid_utf8(std::string_view text) { return find_invalid(text, 0).pos == text.size(); }

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the pending run of valid bytes
  for (Invalid bad = find_invalid(text, 0); bad.pos < text.size(); bad = find_invalid(text, run)) {
    out.append(text.substr(run, bad.pos - run));
    append_utf8(out, kReplacement);
    run = bad.pos + bad.length;
  }
  out.append(text.substr(run));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace brelvo::base
