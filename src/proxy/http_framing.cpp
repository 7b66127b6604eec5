#include "proxy/http_framing.h"

#include <algorithm>
#include <cstring>

#include "platform/unicode.h"
#include "platform/utf8.h"
#include "proxy/http_message.h"
#include "proxy/number_text.h"

namespace brelvo::proxy {
namespace {

constexpr std::string_view kLastChunk = "\r\n0\r\n\r\n";

bool ends_with_crlf(const std::string& line) {
  return line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n';
}

// The chunk size of a size line without its CR LF, as dechunk() reads it.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
  if (!platform::is_valid_utf8(line)) return std::nullopt;
  return parse_hex_u64(platform::trim_unicode_whitespace(line.substr(0, line.find(';'))));
}

}  // namespace

ResponseFraming response_framing(const model::HeaderList& headers,
                                 std::optional<std::uint16_t> status, std::string_view method) {
  if (platform::ascii_iequals(method, "HEAD")) return ResponseFraming::no_body();
  if (status == 204 || status == 304) return ResponseFraming::no_body();
  if (is_chunked(headers)) return ResponseFraming::chunked();
  for (const auto& [name, value] : headers) {
    if (!platform::ascii_iequals(name, "content-length")) continue;
    auto bytes = parse_decimal_u64(platform::trim_unicode_whitespace(value));
    return bytes ? ResponseFraming::length(*bytes) : ResponseFraming::until_close();
  }
  return ResponseFraming::until_close();
}

// ---- ChunkedEndWindow ----

ChunkedEndWindow::ChunkedEndWindow() {
  last_[5] = '\r';
  last_[6] = '\n';
}

void ChunkedEndWindow::push(char byte) {
  std::memmove(last_.data(), last_.data() + 1, last_.size() - 1);
  last_.back() = byte;
  if (seen_ < 7) ++seen_;
}

void ChunkedEndWindow::push(std::string_view bytes) {
  if (bytes.size() >= last_.size()) {
    std::memcpy(last_.data(), bytes.data() + bytes.size() - last_.size(), last_.size());
    seen_ = 7;
    return;
  }
  for (char c : bytes) push(c);
}

bool ChunkedEndWindow::ended() const {
  return seen_ == 7 && std::string_view(last_.data(), last_.size()) == kLastChunk;
}

// ---- ChunkedBodyScanner ----

std::size_t ChunkedBodyScanner::feed(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && state_ == State::Running) {
    switch (step_) {
      case Step::SizeLine: {
        // Lines end at CR LF; a lone LF stays inside the line.
        auto lf = piece.find('\n', i);
        std::size_t end = lf == std::string_view::npos ? piece.size() : lf + 1;
        line_.append(piece.substr(i, end - i));
        i = end;
        if (!ends_with_crlf(line_)) break;
        auto size = chunk_size(std::string_view(line_).substr(0, line_.size() - 2));
        line_.clear();
        if (!size) {
          state_ = State::Broken;
        } else if (*size == 0) {
          step_ = Step::TrailerLine;
        } else {
          remaining_ = *size;
          step_ = Step::Data;
        }
        break;
      }
      case Step::TrailerLine: {
        // Trailer fields are skipped; only the length of the current line and
        // whether it ends in CR LF matter.
        auto lf = piece.find('\n', i);
        std::size_t end = lf == std::string_view::npos ? piece.size() : lf + 1;
        std::string_view segment = piece.substr(i, end - i);
        i = end;
        trailer_length_ += segment.size();
        bool line_ended = false;
        if (segment.back() == '\n') {
          line_ended = segment.size() >= 2 ? segment[segment.size() - 2] == '\r' : trailer_cr_;
          trailer_cr_ = false;
        } else {
          trailer_cr_ = segment.back() == '\r';
        }
        if (!line_ended) break;
        if (trailer_length_ == 2) state_ = State::Done;
        trailer_length_ = 0;
        break;
      }
      case Step::Data:
      case Step::AfterData: {
        std::uint64_t take = std::min<std::uint64_t>(remaining_, piece.size() - i);
        i += static_cast<std::size_t>(take);
        remaining_ -= take;
        if (remaining_ == 0) {
          if (step_ == Step::Data) {
            step_ = Step::AfterData;
            remaining_ = 2;
          } else {
            step_ = Step::SizeLine;
          }
        }
        break;
      }
    }
  }
  return i;
}

// ---- MessageCompletion ----

std::optional<std::size_t> MessageCompletion::pattern_scan(std::string_view buffer) {
  while (body_seen_ < buffer.size() - *head_end_) {
    window_.push(buffer[*head_end_ + body_seen_]);
    ++body_seen_;
    if (window_.ended()) return *head_end_ + body_seen_;
  }
  return std::nullopt;
}

std::optional<std::size_t> MessageCompletion::update(std::string_view buffer) {
  if (mode_ == Mode::Done) return end_;
  if (mode_ == Mode::Head) {
    std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
    auto at = buffer.find(kHeadEnd, from);
    searched_ = buffer.size();
    if (at == std::string_view::npos) return std::nullopt;
    head_end_ = at + kHeadEnd.size();
    model::HeaderList headers = parse_headers(buffer.substr(0, *head_end_));
    if (auto length = content_length(headers)) {
      mode_ = Mode::Length;
      length_ = *length;
    } else if (is_chunked(headers)) {
      mode_ = Mode::Chunked;
    } else if (request_) {
      mode_ = Mode::Done;
      end_ = head_end_;
      return end_;
    } else if (auto status = parse_status(buffer); status == 204 || status == 304) {
      mode_ = Mode::Done;
      end_ = head_end_;
      return end_;
    } else {
      mode_ = Mode::UntilClose;
    }
  }
  std::size_t body = buffer.size() - *head_end_;
  switch (mode_) {
    case Mode::Length:
      if (body < length_) return std::nullopt;
      end_ = *head_end_ + static_cast<std::size_t>(length_);
      break;
    case Mode::Chunked: {
      body_seen_ += scanner_.feed(buffer.substr(*head_end_ + body_seen_));
      if (scanner_.state() == ChunkedBodyScanner::State::Running) return std::nullopt;
      if (scanner_.state() == ChunkedBodyScanner::State::Done) {
        end_ = *head_end_ + body_seen_;
        break;
      }
      // Broken framing: look for the last chunk's bytes from the body's start.
      mode_ = Mode::Pattern;
      body_seen_ = 0;
      [[fallthrough]];
    }
    case Mode::Pattern:
      end_ = pattern_scan(buffer);
      if (!end_) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  mode_ = Mode::Done;
  return end_;
}

}  // namespace brelvo::proxy
