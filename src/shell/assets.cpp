#include <zlib.h>

#include <algorithm>

#include "platform/unicode.h"
#include "shell/shell_impl.h"

namespace brelvo::shell {

Result<std::string> gunzip(std::string_view gzip, std::size_t size_hint) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Error{"cannot start decompression"};
  std::string out;
  out.resize(std::max<std::size_t>(size_hint, 64));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  z.avail_in = static_cast<uInt>(gzip.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return Error{"the embedded asset is not valid gzip"};
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return Error{"the embedded asset is truncated"};
    }
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string gzip_bytes(std::string_view plain) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(plain.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

// The first <script tag whose attributes name type="module".
std::size_t first_module_script(std::string_view html) {
  for (std::size_t at = platform::ascii_ifind(html, "<script"); at != std::string_view::npos;
       at = platform::ascii_ifind(html, "<script", at + 1)) {
    std::size_t close = html.find('>', at);
    if (close == std::string_view::npos) return std::string_view::npos;
    std::string_view tag = html.substr(at, close - at);
    std::string squashed;
    for (char c : tag) {
      if (c != ' ' && c != '"' && c != '\'') squashed.push_back(platform::ascii_lower(c));
    }
    if (squashed.find("type=module") != std::string::npos) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string insert_bridge(std::string_view html) {
  static constexpr std::string_view kTag = "<script src=\"/__brelvo/bridge.js\"></script>";
  std::size_t at = first_module_script(html);
  if (at == std::string_view::npos) at = platform::ascii_ifind(html, "</head>");
  if (at == std::string_view::npos) at = 0;
  std::string out;
  out.reserve(html.size() + kTag.size());
  out.append(html.substr(0, at)).append(kTag).append(html.substr(at));
  return out;
}

}  // namespace brelvo::shell
