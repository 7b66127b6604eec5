#include "proxy/websocket/websocket_deflate.h"

#include <zlib.h>

#include <array>
#include <vector>

#include "platform/unicode.h"
#include "proxy/upstream/peer_limits.h"

namespace brelvo::proxy::websocket {
namespace {

// The pieces of `text` between `separator`s, each trimmed of white space.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    const std::string_view part =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    parts.push_back(platform::trim_unicode_whitespace(part));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

constexpr std::string_view kTail("\x00\x00\xff\xff", 4);
constexpr int kWindowBits = 15;

}  // namespace

DeflateParams negotiated_deflate(const model::HeaderList& answer_headers) {
  DeflateParams params;
  for (const auto& [name, value] : answer_headers) {
    if (!platform::ascii_iequals(name, "sec-websocket-extensions")) continue;
    for (std::string_view extension : split_trimmed(value, ',')) {
      const std::vector<std::string_view> parts = split_trimmed(extension, ';');
      if (!platform::ascii_iequals(parts.front(), "permessage-deflate")) continue;
      params.negotiated = true;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view key =
            platform::trim_unicode_whitespace(parts[i].substr(0, parts[i].find('=')));
        if (platform::ascii_iequals(key, "server_no_context_takeover")) {
          params.server_no_context_takeover = true;
        } else if (platform::ascii_iequals(key, "client_no_context_takeover")) {
          params.client_no_context_takeover = true;
        }
      }
      return params;  // a server accepts at most one offer
    }
  }
  return params;
}

struct Inflater::Stream {
  z_stream z{};
  bool ready = false;
};

Inflater::Inflater(bool reset_per_message)
    : Inflater(reset_per_message, peer_limits().websocket_inflate_budget) {}

Inflater::Inflater(bool reset_per_message, std::uint64_t budget)
    : stream_(std::make_unique<Stream>()), reset_per_message_(reset_per_message), budget_(budget) {
  stream_->ready = inflateInit2(&stream_->z, -kWindowBits) == Z_OK;
  if (!stream_->ready) broken_ = true;
}

Inflater::~Inflater() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

void Inflater::begin() {
  out_.clear();
  produced_ = 0;
  failed_ = ended_ = fed_ = saturated_ = false;
  if (reset_per_message_ && stream_->ready) {
    broken_ = inflateReset(&stream_->z) != Z_OK;
  }
}

void Inflater::feed(std::string_view compressed) {
  if (compressed.empty()) return;
  fed_ = true;
  run(compressed);
}

std::optional<Inflated> Inflater::finish() {
  if (!fed_) return std::nullopt;
  if (!ended_) run(kTail);
  if (ended_ && !reset_per_message_ && !broken_ && !failed_) restart_keeping_window();
  if (broken_ || failed_ || exhausted_ || out_.empty()) return std::nullopt;
  Inflated result{std::move(out_), produced_ > kMaxMessagePayload};
  out_.clear();
  return result;
}

// Decodes `input` into out_, keeping the first kMaxMessagePayload bytes.
void Inflater::run(std::string_view input) {
  if (broken_ || failed_ || exhausted_ || ended_ || saturated_) return;
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  std::array<char, 16384> chunk;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const std::size_t have = chunk.size() - z.avail_out;
    if (have > budget_) {
      exhausted_ = true;
      break;
    }
    budget_ -= have;
    if (have > 0) {
      produced_ += have;
      if (out_.size() < kMaxMessagePayload) {
        out_.append(chunk.data(), std::min(have, kMaxMessagePayload - out_.size()));
      }
    }
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failed_ = true;
      if (!reset_per_message_) broken_ = true;
      break;
    }
    if (reset_per_message_ && produced_ > kMaxMessagePayload) {
      saturated_ = true;  // the rest would be dropped, and the stream is reset anyway
      break;
    }
    if (produced_ > kMaxDecodedPerMessage) {
      failed_ = broken_ = true;
      break;
    }
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  z.next_in = nullptr;
  z.avail_in = 0;
}

// A message that ended with a final block closes the DEFLATE stream, but the
// next message of a shared stream may still refer to the window: start a new
// stream primed with it.
void Inflater::restart_keeping_window() {
  z_stream& z = stream_->z;
  std::array<Bytef, 1u << kWindowBits> window;
  uInt length = static_cast<uInt>(window.size());
  if (inflateGetDictionary(&z, window.data(), &length) != Z_OK || inflateReset(&z) != Z_OK ||
      (length > 0 && inflateSetDictionary(&z, window.data(), length) != Z_OK)) {
    broken_ = true;
  }
}

}  // namespace brelvo::proxy::websocket
