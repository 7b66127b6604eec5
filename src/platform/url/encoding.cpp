#include "platform/url/encoding.h"

namespace brelvo::url::detail {
namespace {

// The length of the UTF-8 sequence that starts at bytes[i]: `valid` when it
// is a whole well-formed sequence, otherwise `length` is its longest
// well-formed prefix (at least 1), which the decoder replaces as one unit.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence utf8_sequence(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t seen = 0; seen < needed; ++seen, ++j) {
    if (j >= bytes.size()) return {j - i, false};
    const auto next = static_cast<unsigned char>(bytes[j]);
    if (next < lower || next > upper) return {j - i, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {j - i, true};
}

}  // namespace

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!in_set(byte, set)) continue;
    out.append(bytes.data() + run, i - run);
    append_encoded(out, byte, set);
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

std::string percent_decode(std::string_view input, bool plus_as_space) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char ch = input[i];
    if (ch == '%' && i + 2 < input.size()) {
      const int high = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int low = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_as_space && ch == '+' ? ' ' : ch);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = utf8_sequence(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = utf8_sequence(bytes, i);
    if (seq.valid) {
      out.append(bytes.data() + i, seq.length);
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += seq.length;
  }
}

}  // namespace brelvo::url::detail
