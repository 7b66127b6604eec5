// Build tool: writes the asset table of the embedded page as C++ source.
//   brelvo_embed_assets <dist directory> <output .cpp>
// Every regular file under the directory becomes one entry, gzipped at the
// highest level, with its path from the directory ("/assets/x.js"), the
// content type of its extension and its size. Without the directory, or
// without an index.html in it, the table holds a short page saying that the
// interface is not built. The output is replaced only when its text changes.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Brelvo</title></head>\n"
    "<body><p>The Brelvo interface is not built. Run scripts/run to build it.</p></body>\n"
    "</html>\n";

std::string_view content_type(const fs::path& path) {
  static const std::map<std::string, std::string_view> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  };
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = kTypes.find(extension);
  return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

bool gzip(std::string_view input, std::string& out) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&stream, static_cast<uLong>(input.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END;
}

// One string literal per 64 input bytes; every byte outside printable ASCII
// as a three-digit octal escape, so no escape can swallow the next byte.
void append_literal(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 64 == 0) out += i == 0 ? "\n    \"" : "\"\n    \"";
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += bytes.empty() ? "\"\"" : "\"";
}

struct Entry {
  std::string path;
  std::string content;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: brelvo_embed_assets <dist directory> <output .cpp>\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path output = argv[2];

  std::map<std::string, std::string> files;  // sorted by path: a stable output
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string relative = fs::relative(it->path(), dist).generic_string();
      std::string content;
      if (!read_file(it->path(), content)) {
        std::fprintf(stderr, "brelvo_embed_assets: cannot read %s\n", it->path().c_str());
        return 1;
      }
      files.emplace("/" + relative, std::move(content));
    }
    if (ec) {
      std::fprintf(stderr, "brelvo_embed_assets: cannot list %s: %s\n", dist.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  if (!files.contains("/index.html")) files.emplace("/index.html", std::string(kFallbackPage));

  std::string data;
  std::string table;
  std::size_t index = 0;
  for (const auto& [path, content] : files) {
    std::string compressed;
    if (!gzip(content, compressed)) {
      std::fprintf(stderr, "brelvo_embed_assets: cannot compress %s\n", path.c_str());
      return 1;
    }
    const std::string name = "kData" + std::to_string(index++);
    data += "constexpr char " + name + "[] =";
    append_literal(data, compressed);
    data += ";\n";
    std::string quoted_path;
    append_literal(quoted_path, path);
    table += "    {" + quoted_path.substr(5) + ", \"" + std::string(content_type(path)) +
             "\", std::string_view(" + name + ", sizeof " + name + " - 1), " +
             std::to_string(content.size()) + "},\n";
  }

  std::string text =
      "// Generated by brelvo_embed_assets from ui/dist. Do not edit.\n"
      "#include <string_view>\n\n"
      "#include \"context/embedded_assets.h\"\n\n"
      "namespace brelvo::context::generated {\n\n"
      "namespace {\n\n" +
      data + "\nconst shell::Asset kAssets[] = {\n" + table +
      "};\n\n"
      "}  // namespace\n\n"
      "std::span<const shell::Asset> embedded_assets() { return kAssets; }\n\n"
      "}  // namespace brelvo::context::generated\n";

  std::string existing;
  if (read_file(output, existing) && existing == text) return 0;
  fs::create_directories(output.parent_path(), ec);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "brelvo_embed_assets: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
