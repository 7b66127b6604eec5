#include "certificate/pem_text.h"

namespace brelvo::certificate::pem_text {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kBeginCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndCertificate = "-----END CERTIFICATE-----";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct Block {
  std::size_t start = 0;  // first byte of the BEGIN line
  std::size_t end = 0;    // one past the END line and its line break
};

// The next private key block at or after `from`.
std::optional<Block> next_private_key_block(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kBegin, from); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    const std::size_t label_start = at + kBegin.size();
    const std::size_t label_end = text.find(kDashes, label_start);
    if (label_end == std::string_view::npos) return std::nullopt;
    const std::string_view label = text.substr(label_start, label_end - label_start);
    if (label.find('\n') != std::string_view::npos || !label.ends_with("PRIVATE KEY")) continue;
    const std::string end_marker = "-----END " + std::string(label) + "-----";
    std::size_t end = text.find(end_marker, label_end);
    if (end == std::string_view::npos) {
      end = text.size();
    } else {
      end += end_marker.size();
      if (text.substr(end).starts_with("\r\n"))
        end += 2;
      else if (text.substr(end).starts_with("\n"))
        end += 1;
    }
    return Block{at, end};
  }
  return std::nullopt;
}

}  // namespace

std::string without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!is_space(c)) out.push_back(c);
  return out;
}

std::optional<std::string> first_certificate_body(std::string_view text) {
  const std::size_t begin = text.find(kBeginCertificate);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t body = begin + kBeginCertificate.size();
  const std::size_t end = text.find(kEndCertificate, body);
  if (end == std::string_view::npos) return std::nullopt;
  return without_whitespace(text.substr(body, end - body));
}

std::string certificate_blocks(std::string_view text) {
  std::string out;
  std::size_t at = text.find(kBeginCertificate);
  while (at != std::string_view::npos) {
    const std::size_t marker = text.find(kDashes, at + kBeginCertificate.size());
    if (marker == std::string_view::npos) break;
    if (!text.substr(marker).starts_with(kEndCertificate)) {
      // Another marker first: this BEGIN has no END of its own.
      at = text.find(kBeginCertificate, marker);
      continue;
    }
    std::size_t end = marker + kEndCertificate.size();
    out.append(text.substr(at, end - at));
    if (text.substr(end).starts_with("\r\n")) {
      out.append("\r\n");
      end += 2;
    } else {
      out.push_back('\n');
      if (text.substr(end).starts_with("\n")) end += 1;
    }
    at = text.find(kBeginCertificate, end);
  }
  return out;
}

bool has_private_key_block(std::string_view text) {
  return next_private_key_block(text, 0).has_value();
}

std::string without_private_key_blocks(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (auto block = next_private_key_block(text, from)) {
    out.append(text.substr(from, block->start - from));
    from = block->end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace brelvo::certificate::pem_text
