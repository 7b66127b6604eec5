#pragma once
// Builders of WebSocket frames and compressed payloads for the tests.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brelvo::testing::ws {

struct FrameSpec {
  std::uint8_t opcode = 1;
  std::string payload;
  bool fin = true;
  bool rsv1 = false;
  std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt;
  int length_bytes = 0;  // 0: shortest; 2 or 8: force the 16- or 64-bit form
};

inline std::string frame(const FrameSpec& f) {
  std::string out;
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | (f.rsv1 ? 0x40 : 0) | (f.opcode & 0x0F)));
  const std::uint64_t n = f.payload.size();
  const char mask_bit = f.mask ? char(0x80) : char(0);
  int width = f.length_bytes;
  if (width == 0) width = n < 126 ? 0 : n < 65536 ? 2 : 8;
  if (width == 0) {
    out.push_back(static_cast<char>(mask_bit | static_cast<char>(n)));
  } else {
    out.push_back(static_cast<char>(mask_bit | (width == 2 ? 126 : 127)));
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  std::string body = f.payload;
  if (f.mask) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((*f.mask)[i]));
    for (std::size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<char>(body[i] ^ (*f.mask)[i % 4]);
  }
  return out + body;
}

// A bare frame header declaring `length` payload bytes (no payload).
inline std::string header_only(std::uint8_t opcode, std::uint64_t length, bool fin = true) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  out.push_back(static_cast<char>(127));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return out;
}

// One sender's raw DEFLATE stream (permessage-deflate): compress() gives a
// message's payload, flushed and without the 00 00 FF FF tail.
class Deflater {
 public:
  explicit Deflater(int level = Z_DEFAULT_COMPRESSION) {
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `final`: end the stream with a final block (Z_FINISH) instead of a flush.
  std::string compress(std::string_view text, bool final = false) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z_.avail_in = static_cast<uInt>(text.size());
    char buffer[65536];
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = sizeof buffer;
      rc = deflate(&z_, final ? Z_FINISH : Z_SYNC_FLUSH);
      out.append(buffer, sizeof buffer - z_.avail_out);
    } while (z_.avail_out == 0 || (final && rc != Z_STREAM_END));
    if (!final) {
      if (out.size() < 4 || out.substr(out.size() - 4) != std::string("\0\0\xff\xff", 4))
        throw std::runtime_error("no flush tail");
      out.resize(out.size() - 4);
    }
    return out;
  }

  // Starts a new stream that still refers to `window` (the previous text).
  void restart_with(std::string_view window) {
    deflateReset(&z_);
    deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(window.data()),
                         static_cast<uInt>(window.size()));
  }

 private:
  z_stream z_{};
};

}  // namespace brelvo::testing::ws
