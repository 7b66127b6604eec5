#include "model/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "model/json_reader.h"
#include "model/json_scan.h"

namespace brelvo::model::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for bytes that are copied as they are without a closer look.
bool plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// The position of the first byte at or after `i` that is not plain
// (text.size() when there is none), found a block at a time.
[[gnu::always_inline]] inline std::size_t next_special(std::string_view text, std::size_t i) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // Text with many marks (JSON, say) has one within the next eight bytes:
  // a word is looked at before a whole block.
  if (n - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, sizeof word);
    if (const std::uint64_t special = special_bytes(word); special != 0)
      return i + static_cast<std::size_t>(__builtin_ctzll(special)) / 8;
    i += 8;
  }
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte is plain when it is above 0x1F as a
  // signed byte (so below 0x80) and neither '"' nor '\\'. Long plain runs
  // (a body) go four blocks at a time, found first.
  const auto block_special = [](__m128i v) {
    return _mm_or_si128(_mm_cmpgt_epi8(_mm_set1_epi8(0x20), v),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  };
  while (n - i >= 64) {
    const auto* at = reinterpret_cast<const __m128i*>(s + i);
    const __m128i any = _mm_or_si128(
        _mm_or_si128(block_special(_mm_loadu_si128(at)), block_special(_mm_loadu_si128(at + 1))),
        _mm_or_si128(block_special(_mm_loadu_si128(at + 2)),
                     block_special(_mm_loadu_si128(at + 3))));
    if (_mm_movemask_epi8(any) != 0) break;
    i += 64;
  }
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int printable = _mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)));
    const int marks = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    if (const int special = (printable ^ 0xFFFF) | marks; special != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(special)));
    i += 16;
  }
#endif
  while (n - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, sizeof word);
    if (const std::uint64_t special = special_bytes(word); special != 0)
      return i + static_cast<std::size_t>(__builtin_ctzll(special)) / 8;
    i += 8;
  }
  while (i < n && plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Appends text[from..) to the quoted string being written, escaping as the
// header says; the opening quotation mark is written already, the closing
// one is not.
void append_escaped(std::string& out, std::string_view text, std::size_t from) {
  std::size_t run = from;  // start of the pending run of bytes copied as they are
  std::size_t i = from;
  while (i < text.size()) {
    i = next_special(text, i);
    if (i == text.size()) break;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const base::Utf8Step step = base::decode_utf8(text, i);
      if (step.valid) {
        i += step.length;
        continue;
      }
      out.append(text.substr(run, i - run));
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += step.length;
      run = i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    ++i;
    run = i;
  }
  out.append(text.substr(run));
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  const std::size_t special = next_special(text, 0);
  // Most strings of a record are short and need no escaping: they go in
  // quoted with one append.
  constexpr std::size_t kShort = 62;
  if (special == text.size() && text.size() <= kShort) {
    char quoted[kShort + 2];
    quoted[0] = '"';
    if (!text.empty()) std::memcpy(quoted + 1, text.data(), text.size());
    quoted[text.size() + 1] = '"';
    out.append(quoted, text.size() + 2);
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  out.append(text.substr(0, special));  // the plain bytes found already
  append_escaped(out, text, special);
  out.push_back('"');
}

void append_uint(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void append_string_list(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_string(out, list[i]);
  }
  out.push_back(']');
}

void append_pair_list(std::string& out,
                      const std::vector<std::pair<std::string, std::string>>& pairs) {
  out.push_back('[');
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    append_string(out, pairs[i].first);
    out.push_back(',');
    append_string(out, pairs[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits d1..dn and the decimal exponent, as
  // "d1.d2...dne±x", then laid out: value = digits * 10^k.
  char buffer[40];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) {  // cannot happen for a finite double
    out += "null";
    return;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

bool Writer::filled() const {
  const std::size_t at = depth_ - 1;
  return at < 64 ? ((filled_ >> at) & 1) != 0 : deeper_[at - 64];
}

void Writer::set_filled() {
  const std::size_t at = depth_ - 1;
  if (at < 64) {
    filled_ |= std::uint64_t{1} << at;
  } else {
    deeper_[at - 64] = true;
  }
}

void Writer::newline() {
  if (indent_ == 0) return;
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(indent_) * (static_cast<std::size_t>(level_) + depth_), ' ');
}

void Writer::open(char bracket) {
  out_.push_back(bracket);
  if (depth_ < 64) {
    filled_ &= ~(std::uint64_t{1} << depth_);
  } else {
    deeper_.push_back(false);
  }
  ++depth_;
}

void Writer::close(char bracket) {
  const bool had_members = filled();
  --depth_;
  if (depth_ >= 64) deeper_.pop_back();
  if (had_members) newline();
  out_.push_back(bracket);
}

std::string& Writer::element() {
  if (filled()) out_.push_back(',');
  set_filled();
  newline();
  return out_;
}

std::string& Writer::key(std::string_view name) {
  // In compact text a member's start, nearly always one of the program's
  // own plain names, goes in with one append: the separator, the quoted
  // name and the colon.
  constexpr std::size_t kShortName = 60;
  if (indent_ == 0 && name.size() <= kShortName && next_special(name, 0) == name.size()) {
    char start[kShortName + 4];
    std::size_t at = 0;
    if (filled()) start[at++] = ',';
    set_filled();
    start[at++] = '"';
    if (!name.empty()) std::memcpy(start + at, name.data(), name.size());
    at += name.size();
    start[at++] = '"';
    start[at++] = ':';
    out_.append(start, at);
    return out_;
  }
  element();
  append_string(out_, name);
  out_ += indent_ == 0 ? ":" : ": ";
  return out_;
}

void Writer::value(const Value& value) {
  switch (value.type) {
    case Type::Null:
      null();
      return;
    case Type::Boolean:
      boolean(value.boolean);
      return;
    case Type::Integer:
    case Type::Float:
      out_ += value.text;
      return;
    case Type::String:
      string(value.text);
      return;
    case Type::Array:
      begin_array();
      for (const auto& item : value.items) {
        element();
        this->value(item);
      }
      end_array();
      return;
    case Type::Object:
      begin_object();
      for (const auto& member : value.members) {
        key(member.key);
        this->value(member.value);
      }
      end_object();
      return;
  }
}

}  // namespace brelvo::model::json
