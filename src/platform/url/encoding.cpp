#include "platform/url/encoding.h"

#include "base/number_text.h"

namespace brelvo::platform::url::detail {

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
      const int high = base::hex_digit_value(static_cast<unsigned char>(input[i + 1]));
      const int low = base::hex_digit_value(static_cast<unsigned char>(input[i + 2]));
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

}  // namespace brelvo::platform::url::detail
