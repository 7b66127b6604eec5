#include "app/updater/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os_error.h"

namespace brelvo::app::updater {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::uint64_t kMaxMetaBytes = 1 << 20;  // a pax or long-name record

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string os_failure(const std::string& what, int err) {
  return what + ": " + platform::os_error_text(err);
}

Error refused(std::string reason) { return Error{"Update package refused: " + std::move(reason)}; }
Error unreadable(std::string reason) {
  return Error{"Update package unreadable: " + std::move(reason)};
}

class Reader {
 public:
  explicit Reader(gzFile file) : file_(file) {}
  ~Reader() { gzclose(file_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Exactly `n` bytes, or an error for a short or damaged stream.
  Result<> read(char* out, std::size_t n) {
    while (n > 0) {
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1 << 20));
      const int got = gzread(file_, out, chunk);
      if (got <= 0) {
        int code = 0;
        const char* text = gzerror(file_, &code);
        return unreadable(got == 0 ? "the archive ends early" : text);
      }
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  gzFile file_;
};

// A numeric header field: octal text, or base-256 when the high bit is set.
std::optional<std::uint64_t> number(const char* field, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field);
  if (bytes[0] & 0x80) {
    std::uint64_t value = bytes[0] & 0x7f;
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && (field[i] == ' ' || field[i] == '\0')) ++i;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  return value;
}

std::string field_text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

bool checksum_ok(const char* header) {
  auto stored = number(header + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// A name as it can be shown in a refusal: a NUL written as "\0".
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// The parts of `path` between its slashes, empty ones included.
std::vector<std::string> split_at_slashes(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The path's components: no absolute path, no "..", no NUL, "." and empty
// ones dropped. Empty for the archive's root itself.
Result<std::vector<std::string>> components(const std::string& path) {
  if (path.find('\0') != std::string::npos) return refused("name holds a NUL: " + shown(path));
  if (path.starts_with("/")) return refused("absolute path " + path);
  std::vector<std::string> parts;
  for (std::string& part : split_at_slashes(path)) {
    if (part == "..") return refused("path leaves the install directory: " + path);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Whether a link at `entry` pointing to `link` stays inside the root. The
// target is resolved by its text alone, which is what the system does as
// long as no component on the way is itself a link: see passes_a_link.
bool link_stays_inside(const std::vector<std::string>& entry, const std::string& link) {
  if (link.empty() || link.starts_with("/") || link.find('\0') != std::string::npos) return false;
  std::vector<std::string> at(entry.begin(), entry.end() - 1);
  for (const std::string& part : split_at_slashes(link)) {
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
  }
  return true;
}

// Whether the target of the link at `entry` names, on its way or at its
// end, one of `links` (entry paths joined with "/"). A link to a link is
// refused: "a -> ." then "b -> a/../x" reads as inside by its text, but
// resolves to the directory above the root.
bool passes_a_link(const std::vector<std::string>& entry, const std::string& link,
                   const std::set<std::string>& links) {
  std::vector<std::string> at(entry.begin(), entry.end() - 1);
  for (const std::string& part : split_at_slashes(link)) {
    if (part == "..") {
      if (!at.empty()) at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
      if (links.contains(joined(at))) return true;
    }
  }
  return false;
}

// Opens the directory that holds the entry's last component, creating the
// missing directories on the way; never follows a symbolic link.
Result<Fd> parent_dir(int root, const std::vector<std::string>& parts, const std::string& path) {
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.fd < 0) return Error{os_failure("open", errno)};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    if (::mkdirat(dir.fd, name, 0755) != 0 && errno != EEXIST)
      return Error{"Update package unpack failed: " + os_failure(path, errno)};
    Fd next(::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return refused("path goes through a link or a file: " + path);
    dir = std::move(next);
  }
  return dir;
}

Result<> write_file(Reader& in, int dir, const std::string& name, std::uint64_t size, mode_t mode,
                    const std::string& path) {
  Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    if (errno == EEXIST) return refused("entry given twice or over a link: " + path);
    return Error{"Update package unpack failed: " + os_failure(path, errno)};
  }
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (auto got = in.read(buffer.data(), n); !got) return got;
    std::size_t written = 0;
    while (written < n) {
      const ssize_t w = ::write(out.fd, buffer.data() + written, n - written);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error{"Update package unpack failed: " + os_failure(path, errno)};
      }
      written += static_cast<std::size_t>(w);
    }
    left -= n;
  }
  if (::fchmod(out.fd, (mode & 0755) | 0600) != 0 || ::fsync(out.fd) != 0)
    return Error{"Update package unpack failed: " + os_failure(path, errno)};
  return {};
}

Result<> skip(Reader& in, std::uint64_t n) {
  std::array<char, kBlock> buffer{};
  while (n > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlock));
    if (auto got = in.read(buffer.data(), step); !got) return got;
    n -= step;
  }
  return {};
}

std::uint64_t padding(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

// The "path" and "linkpath" of a pax extended header. No record may hold a
// NUL: the system's calls would read a name only up to it.
Result<> read_pax(std::string_view records, std::optional<std::string>& path,
                  std::optional<std::string>& link) {
  while (!records.empty()) {
    std::size_t space = records.find(' ');
    if (space == std::string_view::npos || space > 20) return {};
    // The length counts its own digits; one too large for a size is no
    // length (it must not wrap around to a small one).
    const std::string_view digits = records.substr(0, space);
    std::size_t length = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (error != std::errc() || stop != digits.data() + digits.size()) return {};
    if (length <= space + 1 || length > records.size()) return {};
    std::string_view record = records.substr(space + 1, length - space - 2);  // without "\n"
    records.remove_prefix(length);
    if (record.find('\0') != std::string_view::npos)
      return refused("an extended header record holds a NUL: " + shown(record));
    auto eq = record.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = record.substr(0, eq);
    std::string value(record.substr(eq + 1));
    if (key == "path") path = value;
    if (key == "linkpath") link = value;
  }
  return {};
}

// A GNU long name or link: its text up to the NULs that end it, none within.
Result<std::string> long_name(std::string data) {
  while (!data.empty() && data.back() == '\0') data.pop_back();
  if (data.find('\0') != std::string::npos)
    return refused("a long name holds a NUL: " + shown(data));
  return data;
}

}  // namespace

Result<> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target,
                        const ExtractLimits& limits) {
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return Error{os_failure(target.string(), errno)};
  int source = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return unreadable(os_failure(archive.string(), errno));
  gzFile file = gzdopen(source, "rb");
  if (file == nullptr) {
    ::close(source);
    return unreadable("cannot start decompressing");
  }
  Reader in(file);

  std::optional<std::string> long_path, long_link;
  std::uint64_t total = 0, entries = 0;
  // Every link made so far: its entry and its target.
  std::set<std::string> link_paths;
  std::vector<std::pair<std::vector<std::string>, std::string>> links;
  std::array<char, kBlock> header{};
  for (;;) {
    if (auto got = in.read(header.data(), kBlock); !got) return got;
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) {
      // A link made early may point through one made later.
      for (const auto& [entry, to] : links) {
        if (passes_a_link(entry, to, link_paths))
          return refused("link points to another link: " + joined(entry) + " -> " + to);
      }
      return {};
    }
    if (!checksum_ok(header.data())) return unreadable("a header's checksum does not match");
    auto size = number(header.data() + 124, 12);
    if (!size) return unreadable("a header's size is not a number");
    const char type = header[156];

    if (type == 'x' || type == 'L' || type == 'K' || type == 'g') {
      if (*size > kMaxMetaBytes) return refused("an extended header is too large");
      std::string data(static_cast<std::size_t>(*size), '\0');
      if (auto got = in.read(data.data(), data.size()); !got) return got;
      if (auto got = skip(in, padding(*size)); !got) return got;
      if (type == 'x') {
        if (auto read = read_pax(data, long_path, long_link); !read) return read;
      } else if (type == 'L' || type == 'K') {
        auto text = long_name(std::move(data));
        if (!text) return Error{text.error()};
        (type == 'L' ? long_path : long_link) = std::move(*text);
      }
      continue;
    }

    std::string path = long_path.value_or("");
    if (!long_path) {
      const std::string prefix = field_text(header.data() + 345, 155);
      const std::string name = field_text(header.data(), 100);
      const bool ustar = std::memcmp(header.data() + 257, "ustar", 5) == 0;
      path = ustar && !prefix.empty() ? prefix + "/" + name : name;
    }
    const std::string link = long_link.value_or(field_text(header.data() + 157, 100));
    long_path.reset();
    long_link.reset();
    auto mode = number(header.data() + 100, 8).value_or(0644);

    if (++entries > limits.max_entries) return refused("too many entries");
    auto parts = components(path);
    if (!parts) return Error{parts.error()};
    const bool is_file = type == '0' || type == '\0' || type == '7';
    if (parts->empty()) {
      if (type != '5') return refused("entry without a name");
      continue;
    }
    if (type != '5' && type != '2' && !is_file) {
      return refused("entry of an unsupported kind (links, devices, FIFOs): " + path);
    }
    auto dir = parent_dir(root.fd, *parts, path);
    if (!dir) return Error{dir.error()};
    const std::string& name = parts->back();
    if (type == '5') {
      if (::mkdirat(dir->fd, name.c_str(), 0755) != 0) {
        struct stat st {};
        if (errno != EEXIST || ::fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
          return refused("directory over another entry: " + path);
      }
      continue;
    }
    if (type == '2') {
      if (!link_stays_inside(*parts, link))
        return refused("link points outside the install directory: " + path + " -> " + shown(link));
      if (passes_a_link(*parts, link, link_paths))
        return refused("link points to another link: " + path + " -> " + link);
      if (::symlinkat(link.c_str(), dir->fd, name.c_str()) != 0)
        return refused("entry given twice: " + path);
      link_paths.insert(joined(*parts));
      links.emplace_back(*parts, link);
      continue;
    }
    total += *size;
    if (total > limits.max_total_bytes) return refused("the files are too large");
    if (auto wrote = write_file(in, dir->fd, name, *size, static_cast<mode_t>(mode), path); !wrote)
      return wrote;
    if (auto got = skip(in, padding(*size)); !got) return got;
  }
}

}  // namespace brelvo::app::updater
