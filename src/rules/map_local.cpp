#include "rules/map_local.h"

#include <fcntl.h>

#include <re2/re2.h>

#include <vector>

#include "base/number_text.h"
#include "base/utf8.h"
#include "rules/map_local_fs.h"
#include "rules/pattern.h"

namespace brelvo::rules {
namespace {

MapLocalError failure(std::string message) {
  return {MapLocalError::Kind::Failure, std::move(message)};
}
MapLocalError not_found(std::string message) {
  return {MapLocalError::Kind::NotFound, std::move(message)};
}

std::string str(std::string_view s) { return std::string(s); }

// A directory that files must stay beneath: its descriptor and canonical path.
struct Confinement {
  int fd;
  std::string_view base;
};

// Opens `path` (canonical) for reading, beneath `confine`.
Result<fs::Fd, MapLocalError> open_confined(const Confinement& confine, const std::string& path) {
  if (!fs::within(confine.base, path))
    return failure("Map Local rejected a path escaping the target directory: " + path);
  auto fd =
      fs::open_beneath(confine.fd, fs::relative_to(confine.base, path), O_RDONLY | O_NONBLOCK);
  if (!fd) return failure("Map Local failed to read " + path + ": " + fd.error());
  return std::move(fd).value();
}

// Opens the file target itself (not confined); a regular file only.
Result<fs::Fd, MapLocalError> open_plain(std::string_view path) {
  auto fd = fs::open_regular_file(path);
  if (!fd) return failure("Map Local failed to read " + str(path) + ": " + fd.error());
  return std::move(fd).value();
}

// The opened file with its type, name and size; a regular file only.
Result<MapLocalOpened, MapLocalError> opened(std::string_view type_of, std::string path,
                                             fs::Fd fd) {
  auto size = fs::regular_size(fd.get());
  if (!size) return failure("Map Local failed to read " + path + ": " + size.error());
  return MapLocalOpened{str(mime_for(type_of)), std::move(path), std::move(fd), size.value()};
}

Result<MapLocalOpened, MapLocalError> open_target(std::string_view target,
                                                  std::string_view request_path,
                                                  const Confinement* confine) {
  if (target.empty() || target.front() != '/')
    return failure("Map Local target must be an absolute path");

  if (!fs::is_directory(target)) {
    // A file target answers every request, whatever the path.
    Result<fs::Fd, MapLocalError> fd =
        confine ? open_confined(*confine, str(target)) : open_plain(target);
    if (!fd) return fd.error();
    return opened(target, str(target), std::move(fd).value());
  }

  auto canonical = fs::canonicalize(target);
  if (!canonical)
    return failure("Map Local cannot resolve directory " + str(target) + ": " + canonical.error());
  const std::string base = canonical.value();
  if (!fs::is_directory(base))
    return failure("Map Local target is not a directory: " + str(target));
  Result<fs::Fd> dir = Error{};
  if (confine) {
    if (!fs::within(confine->base, base))
      return failure("Map Local rejected a path escaping the target directory: " + base);
    dir = fs::open_beneath(confine->fd, fs::relative_to(confine->base, base), O_PATH | O_DIRECTORY);
  } else {
    dir = fs::open_directory(base);
  }
  if (!dir)
    return failure("Map Local cannot resolve directory " + str(target) + ": " + dir.error());

  std::string_view path_only = request_path;
  if (const std::size_t cut = path_only.find_first_of("?#"); cut != std::string_view::npos)
    path_only = path_only.substr(0, cut);
  auto decoded = percent_decode(path_only);
  if (!decoded) return decoded.error();

  std::string candidate = base;
  std::string_view rest = decoded.value();
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return failure("Map Local rejected path traversal: " + str(request_path));
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(segment);
  }

  auto found = existing_file_within(base, candidate);
  if (!found) return found.error();
  std::optional<std::string> file = found.value();
  if (!file) {
    auto index = existing_file_within(base, base == "/" ? "/index.html" : base + "/index.html");
    if (!index) return index.error();
    file = index.value();
  }
  if (!file)
    return not_found("Map Local found no file for " + str(request_path) + " under " + str(target));

  auto fd = open_confined(Confinement{dir->get(), base}, *file);
  if (!fd) return fd.error();
  return opened(*file, *file, std::move(fd).value());
}

// Scans `target` for capture references and calls `reference(number)` for
// each valid one, with the number's decimal text (no leading zeros) and its
// value when it fits 64 bits.
template <class OnReference>
std::string scan_references(std::string_view target, OnReference reference) {
  std::string out;
  std::size_t i = 0;
  while (i < target.size()) {
    const char c = target[i];
    if (c != '$' || i + 1 == target.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = target[i + 1];
    if (next == '{') {
      const std::size_t close = target.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.push_back('$');
        ++i;
        continue;
      }
      const std::string_view inner = target.substr(i + 2, close - i - 2);
      if (auto n = base::parse_decimal_u64(inner)) {
        out.append(reference(*n, std::to_string(*n)));
      } else {
        out.append(target.substr(i, close + 1 - i));
      }
      i = close + 1;
      continue;
    }
    if (next >= '0' && next <= '9') {
      std::size_t end = i + 1;
      while (end < target.size() && target[end] >= '0' && target[end] <= '9') ++end;
      std::string_view digits = target.substr(i + 1, end - i - 1);
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      const auto n = base::parse_decimal_u64(digits);  // nothing when it overflows: no such group
      out.append(reference(n.value_or(UINT64_MAX), str(digits)));
      i = end;
      continue;
    }
    out.push_back('$');
    ++i;
  }
  return out;
}

// The target with every valid reference removed: the static text whose
// existing part is the base directory.
std::string static_text(std::string_view target) {
  return scan_references(target, [](std::uint64_t, const std::string&) { return std::string(); });
}

Result<MapLocalOpened, MapLocalError> open_captured(const re2::RE2& re, std::string_view key,
                                                    std::string_view target,
                                                    std::string_view request_path) {
  const int count = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(count));
  if (!re.Match(re2::StringPiece(key.data(), key.size()), 0, key.size(), re2::RE2::UNANCHORED,
                pieces.data(), count))
    return open_target(target, request_path, nullptr);
  std::vector<std::optional<std::string_view>> groups;
  for (const re2::StringPiece& p : pieces) {
    if (p.data() == nullptr) {
      groups.emplace_back();
    } else {
      groups.emplace_back(std::string_view(p.data(), p.size()));
    }
  }
  const std::string expanded = expand_capture_path(target, groups);

  const std::string stat = static_text(target);
  if (stat.empty()) return failure("Map Local capture target has no static base directory");
  std::string candidate = stat;
  while (!fs::exists(candidate)) {
    auto parent = fs::parent_of(candidate);
    if (!parent || *parent == "/")
      return failure("Map Local cannot resolve a base directory for capture path: " + stat);
    candidate = std::move(*parent);
  }
  auto resolved_base = fs::canonicalize(candidate);
  if (!resolved_base)
    return failure("Map Local cannot resolve a base directory for capture path: " + stat);
  const std::string base = resolved_base.value();
  if (base == "/")
    return failure("Map Local capture target must resolve inside a real directory: " + stat);

  if (expanded.empty() || expanded.front() != '/')
    return failure("Map Local captured target must be an absolute path: " + expanded);
  std::string joined;
  std::size_t start = 0;
  while (start <= expanded.size()) {
    std::size_t end = expanded.find_first_of("/\\", start);
    if (end == std::string::npos) end = expanded.size();
    const std::string_view segment = std::string_view(expanded).substr(start, end - start);
    start = end + 1;
    auto decoded = percent_decode(segment);
    if (!decoded) return failure("Map Local captured a malformed percent escape: " + expanded);
    if (decoded.value().empty() || decoded.value() == ".") continue;
    if (decoded.value() == "..") return failure("Map Local captured path traversal: " + expanded);
    joined.push_back('/');
    joined.append(segment);
  }
  if (joined.empty()) joined = "/";
  auto canonical = fs::canonicalize(joined);
  if (!canonical)
    return not_found("Map Local found no captured file " + joined + ": " + canonical.error());
  if (!fs::within(base, canonical.value()))
    return failure("Map Local captured path escaping the target directory " + base + ": " +
                   expanded);

  auto dir = fs::open_directory(base);
  if (!dir) return failure("Map Local cannot resolve a base directory for capture path: " + stat);
  const Confinement confine{dir->get(), base};
  return open_target(base::to_utf8_lossy(canonical.value()), request_path, &confine);
}

// The whole file that `open` gave.
Result<MapLocalFile, MapLocalError> read_whole(Result<MapLocalOpened, MapLocalError> open) {
  if (!open) return open.error();
  MapLocalOpened file = std::move(open).value();
  auto bytes = fs::read_regular(file.file.get());
  if (!bytes) return failure("Map Local failed to read " + file.path + ": " + bytes.error());
  return MapLocalFile{std::move(file.content_type), std::move(bytes).value()};
}

}  // namespace

Result<MapLocalOpened, MapLocalError> open_map_local(std::string_view target,
                                                     std::string_view request_path) {
  return open_target(target, request_path, nullptr);
}

Result<MapLocalOpened, MapLocalError> open_map_local_expanded(std::string_view pattern,
                                                              std::string_view key,
                                                              std::string_view target,
                                                              std::string_view request_path) {
  if (!is_regex_pattern(pattern) || target.find('$') == std::string_view::npos)
    return open_map_local(target, request_path);
  const auto re = compiled_pattern(pattern);
  if (!re->ok()) return failure("Map Local invalid regex \"" + str(pattern) + "\": " + re->error());
  return open_captured(*re, key, target, request_path);
}

Result<MapLocalFile, MapLocalError> read_map_local(std::string_view target,
                                                   std::string_view request_path) {
  return read_whole(open_map_local(target, request_path));
}

Result<MapLocalFile, MapLocalError> read_map_local_expanded(std::string_view pattern,
                                                            std::string_view key,
                                                            std::string_view target,
                                                            std::string_view request_path) {
  return read_whole(open_map_local_expanded(pattern, key, target, request_path));
}

std::string expand_capture_path(std::string_view target,
                                std::span<const std::optional<std::string_view>> groups) {
  return scan_references(target, [&](std::uint64_t n, const std::string& digits) {
    if (n < groups.size() && groups[n]) return str(*groups[n]);
    return "$" + digits;
  });
}

Result<std::string, MapLocalError> percent_decode(std::string_view input) {
  auto hex = [](char c) { return base::hex_digit_value(static_cast<unsigned char>(c)); };
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '%') {
      out.push_back(input[i]);
      continue;
    }
    if (input.size() - i < 3 || hex(input[i + 1]) < 0 || hex(input[i + 2]) < 0)
      return failure("Map Local rejected a malformed percent escape");
    out.push_back(static_cast<char>(hex(input[i + 1]) * 16 + hex(input[i + 2])));
    i += 2;
  }
  if (out.find('\0') != std::string::npos)
    return failure("Map Local rejected a NUL byte in the path");
  if (!base::is_valid_utf8(out)) return failure("Map Local rejected a non-UTF-8 path");
  return out;
}

Result<std::optional<std::string>, MapLocalError> existing_file_within(std::string_view base,
                                                                       std::string_view candidate) {
  if (!fs::is_regular_file(candidate)) return std::optional<std::string>();
  auto canonical = fs::canonicalize(candidate);
  if (!canonical)
    return failure("Map Local cannot resolve " + str(candidate) + ": " + canonical.error());
  if (!fs::within(base, canonical.value()))
    return failure("Map Local rejected a path escaping the target directory: " + str(candidate));
  return std::optional<std::string>(canonical.value());
}

std::string_view mime_for(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view raw = name.substr(dot + 1);
  if (!base::is_valid_utf8(raw)) return "application/octet-stream";
  // Every extension in the table is ASCII, and no non-ASCII character
  // lower-cases to one of its letters, so ASCII folding decides the same.
  std::string ext(raw);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"text", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"csv", "text/csv"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"mp4", "video/mp4"},
  };
  for (const auto& [extension, type] : kTypes)
    if (extension == ext) return type;
  return "application/octet-stream";
}

}  // namespace brelvo::rules
