#include "model/json_writer.h"

#include <charconv>
#include <cstring>

#include "base/utf8.h"
#include "model/json_scan.h"

namespace brelvo::model::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for bytes that are copied as they are without a closer look.
bool plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      // Eight bytes at a time up to the first one that needs a closer look.
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      const std::uint64_t special = special_bytes(word);
      if (special == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctzll(special)) / 8;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (plain(b)) {
      ++i;
      continue;
    }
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

std::string& ObjectWriter::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_string(out_, name);
  out_.push_back(':');
  return out_;
}

}  // namespace brelvo::model::json
