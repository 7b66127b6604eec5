#include "platform/stderr_line.h"

#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"

namespace brelvo::platform {
namespace {

void append_escape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string escape_for_stderr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        append_escape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(text, at);
    const bool c1_control = step.valid && step.code_point >= 0x80 && step.code_point <= 0x9F;
    if (step.valid && !c1_control) {
      out.append(text.substr(at, step.length));
    } else {
      for (std::size_t i = 0; i < step.length; ++i)
        append_escape(out, static_cast<unsigned char>(text[at + i]));
    }
    at += step.length;
  }
  return out;
}

void print_stderr_line(std::string_view text) {
  std::string line = escape_for_stderr(text);
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::optional<std::uint64_t> LineLimiter::admit(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_ && (now < *last_ || now - *last_ < interval_)) {
    ++held_back_;
    return std::nullopt;
  }
  last_ = now;
  const std::uint64_t held_back = held_back_;
  held_back_ = 0;
  return held_back;
}

std::string LineLimiter::suppressed_note(std::uint64_t suppressed) {
  if (suppressed == 0) return {};
  return " (and " + std::to_string(suppressed) + " more since the last report)";
}

}  // namespace brelvo::platform
