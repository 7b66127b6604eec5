#include "app/diagnostic_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>

#include "base/version.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace brelvo::app::diagnostic_log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "brelvo.jsonl";

// The process-wide writer. `fd` is the current file opened for appending
// (-1 when none); `dev`/`ino` identify it so that a deleted or replaced file
// is noticed. `broken` is set when the write path failed unexpectedly while
// holding the lock; the writer is unusable from then on.
struct Writer {
  std::mutex mutex;
  bool broken = false;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Set at most once by init(); never freed (the file stays open until exit).
std::atomic<Writer*> g_writer{nullptr};

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_log_file_name(std::string_view name) { return name.starts_with(kFileName); }

struct OpenFile {
  int fd;
  dev_t dev;
  ino_t ino;
};

// Creates the log directory and opens brelvo.jsonl for appending.
Result<OpenFile> open_writer() {
  auto dir = directory();
  if (!dir) return Error{dir.error()};
  if (auto made = platform::create_private_dirs(*dir); !made) return Error{made.error()};
  const fs::path path = *dir / kFileName;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return Error{"failed to open " + path.string() + ": " + platform::os_error_text(errno)};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Error{"failed to open " + path.string() + ": " + platform::os_error_text(err)};
  }
  return OpenFile{fd, st.st_dev, st.st_ino};
}

void close_file(Writer& w) {
  if (w.fd >= 0) ::close(w.fd);
  w.fd = -1;
}

bool reopen(Writer& w) {
  auto opened = open_writer();
  if (!opened) return false;
  w.fd = opened->fd;
  w.dev = opened->dev;
  w.ino = opened->ino;
  return true;
}

// Shifts brelvo.jsonl.3 -> .4, .2 -> .3, .1 -> .2, brelvo.jsonl -> .1 (each
// failure ignored) and opens a new current file. The caller holds the lock.
void rotate(Writer& w) {
  close_file(w);
  if (auto dir = directory()) {
    const std::string base = (*dir / kFileName).string();
    for (int n = 3; n >= 1; --n) {
      const std::string from = base + "." + std::to_string(n);
      struct stat st;
      if (::stat(from.c_str(), &st) == 0)
        (void)::rename(from.c_str(), (base + "." + std::to_string(n + 1)).c_str());
    }
    (void)::rename(base.c_str(), (base + ".1").c_str());
  }
  reopen(w);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failed write drops the record
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Rotation check, reopen when needed, and the append. The caller holds the lock.
void append_locked(Writer& w, std::string_view line) {
  if (auto dir = directory()) {
    const fs::path path = *dir / kFileName;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (static_cast<std::uint64_t>(st.st_size) >= kMaxFileBytes) {
        rotate(w);
      } else if (w.fd >= 0 && (st.st_dev != w.dev || st.st_ino != w.ino)) {
        close_file(w);  // the name now belongs to another file
      }
    } else if (w.fd >= 0) {
      close_file(w);  // the open file was deleted or moved away
    }
  }
  if (w.fd < 0 && !reopen(w)) return;
  write_all(w.fd, line);
}

// Lists the log files of `dir` (unreadable entries skipped).
Result<std::vector<fs::path>> list_log_files(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Error{"failed to list " + dir.string() + ": " + platform::os_error_text(errno)};
  std::vector<fs::path> out;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (!entry) {
      int err = errno;
      ::closedir(d);
      if (err != 0)
        return Error{"failed to list " + dir.string() + ": " + platform::os_error_text(err)};
      return out;
    }
    if (is_log_file_name(entry->d_name)) out.push_back(dir / entry->d_name);
  }
}

Result<fs::path> ensure_directory() {
  auto dir = directory();
  if (!dir) return dir;
  if (auto made = platform::create_private_dirs(*dir); !made) return Error{made.error()};
  return dir;
}

// Closes the file, deletes every log file and opens a new current file. The
// caller holds the lock; after a failure the writer holds no file.
Result<> clear_locked(Writer& w) {
  close_file(w);
  auto dir = directory();
  if (!dir) return Error{dir.error()};
  struct stat st;
  if (::stat(dir->c_str(), &st) == 0) {
    auto files = list_log_files(*dir);
    if (!files) return Error{files.error()};
    for (const fs::path& file : *files) {
      if (::unlink(file.c_str()) != 0)
        return Error{"failed to delete " + file.string() + ": " + platform::os_error_text(errno)};
    }
  }
  reopen(w);  // a failure is retried by the next record
  return {};
}

}  // namespace

std::string DiagnosticLogStatus::body() const {
  nlohmann::ordered_json j;
  j["directory"] = directory;
  j["currentFile"] = current_file;
  j["totalBytes"] = total_bytes;
  j["fileCount"] = file_count;
  j["retentionFiles"] = retention_files;
  j["maxFileBytes"] = max_file_bytes;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<fs::path> directory() {
  auto data = platform::data_dir();
  if (!data) return Error{"Unable to determine the application data directory"};
  return *data / "logs";
}

void init() {
  auto opened = open_writer();
  auto* fresh = new Writer;
  if (opened) {
    fresh->fd = opened->fd;
    fresh->dev = opened->dev;
    fresh->ino = opened->ino;
  }
  Writer* expected = nullptr;
  if (!g_writer.compare_exchange_strong(expected, fresh)) {
    close_file(*fresh);
    delete fresh;
  }
  event("info", "app", "startup", "Brelvo started", {{"version", base::kAppVersion}});
}

void event(std::string_view level, std::string_view component, std::string_view code,
           std::string_view message, const nlohmann::json& fields) {
  std::string line;
  try {
    nlohmann::json record = nlohmann::json::object();
    record["component"] = component;
    record["event"] = code;
    record["fields"] = fields.is_null() ? nlohmann::json::object() : fields;
    record["level"] = level;
    record["message"] = message;
    record["timestampMs"] = platform::now_ms();
    line = dump(record);
    line.push_back('\n');
  } catch (...) {
    return;  // out of memory: drop the record
  }

  Writer* w = g_writer.load();
  if (!w) return;
  std::lock_guard lock(w->mutex);
  if (w->broken) return;
  try {
    append_locked(*w, line);
  } catch (...) {
    w->broken = true;
  }
}

Result<std::vector<nlohmann::json>> tail(std::uint64_t limit) {
  auto dir = directory();
  if (!dir) return Error{dir.error()};
  const fs::path path = *dir / kFileName;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<nlohmann::json>{};
    return Error{"failed to open " + path.string() + ": " + platform::os_error_text(errno)};
  }
  const std::size_t keep =
      limit == 0 ? 1 : static_cast<std::size_t>(std::min(limit, kMaxTailRecords));

  // Keep the text of the last `keep` lines that hold one JSON value; parse
  // only those at the end.
  std::deque<std::string> lines;
  auto take_line = [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (nlohmann::json::accept(line)) {
      lines.push_back(std::move(line));
      if (lines.size() > keep) lines.pop_front();
    }
    line.clear();
  };
  std::string partial;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error{"failed to read " + path.string() + ": " + platform::os_error_text(err)};
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      partial.append(chunk.substr(0, nl));
      take_line(partial);
      chunk.remove_prefix(nl + 1);
    }
    partial.append(chunk);
  }
  ::close(fd);
  if (!partial.empty()) take_line(partial);

  std::vector<nlohmann::json> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(nlohmann::json::parse(line));
  return out;
}

Result<DiagnosticLogStatus> status() {
  auto dir = ensure_directory();
  if (!dir) return Error{dir.error()};
  auto files = list_log_files(*dir);
  if (!files) return Error{files.error()};
  DiagnosticLogStatus s;
  s.directory = dir->string();
  s.current_file = (*dir / kFileName).string();
  for (const fs::path& file : *files) {
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0) s.total_bytes += static_cast<std::uint64_t>(st.st_size);
    ++s.file_count;
  }
  return s;
}

Result<> clear() {
  Writer* w = g_writer.load();
  if (!w) return {};
  {
    std::lock_guard lock(w->mutex);
    if (w->broken) return Error{"Diagnostic log lock is unavailable"};
    try {
      if (auto cleared = clear_locked(*w); !cleared) return cleared;
    } catch (...) {
      w->broken = true;
      return Error{"Diagnostic log lock is unavailable"};
    }
  }
  event("info", "diagnostics", "logs-cleared", "Diagnostic logs cleared");
  return {};
}

}  // namespace brelvo::app::diagnostic_log
