#pragma once
// The diagnostic log: the desktop application's operational record, one
// compact JSON object per line in <data dir>/logs/brelvo.jsonl, rotated by
// size to brelvo.jsonl.1 .. brelvo.jsonl.4 (.4 the oldest).
//
// Records go through one process-wide writer that init() sets up once; until
// then (and always in headless mode) records are dropped. event() may be
// called from any thread: the writer's mutex is held across the rotation
// check, the rotation and the write of one record, so lines never interleave.
// status(), tail() take no lock and may see a file being appended or rotated.
//
// Directories are created 0700 and log files 0600. A log file is never
// opened through a symbolic link.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::app::diagnostic_log {

inline constexpr std::uint64_t kMaxFileBytes = 5242880;  // rotation threshold
inline constexpr std::uint64_t kRetentionFiles = 5;      // current file + 4 rotated
inline constexpr std::uint64_t kMaxTailRecords = 1000;

// The reply of the status command.
struct DiagnosticLogStatus {
  std::string directory;     // the log directory
  std::string current_file;  // <directory>/brelvo.jsonl
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  std::uint64_t retention_files = kRetentionFiles;
  std::uint64_t max_file_bytes = kMaxFileBytes;

  // {"directory":..,"currentFile":..,"totalBytes":..,"fileCount":..,
  //  "retentionFiles":5,"maxFileBytes":5242880}, invalid UTF-8 replaced.
  std::string body() const;
};

// <data dir>/logs, computed afresh on every call (not created). Fails with
// "Unable to determine the application data directory".
Result<std::filesystem::path> directory();

// Opens the writer (a failure to open is dropped; every later record retries)
// and records app/startup with the application version. Called once at
// start-up of the desktop application; a second call keeps the first writer.
void init();

// Appends one record {component, event, fields, level, message, timestampMs}
// with keys (and the keys inside `fields`) sorted by name. `level` is "info"
// or "error"; `fields` is a JSON object (null counts as {}). Never fails and
// never throws: a record that cannot be written is dropped. When brelvo.jsonl
// has reached kMaxFileBytes the files are rotated first. When brelvo.jsonl no
// longer names the open file (deleted or replaced), it is opened afresh.
void event(std::string_view level, std::string_view component, std::string_view code,
           std::string_view message, const nlohmann::json& fields = nlohmann::json::object());

// The last records of brelvo.jsonl as JSON values, oldest first: the last 1
// when `limit` is 0, else at most min(limit, 1000). Lines that are not exactly
// one JSON value in valid UTF-8 are skipped; rotated files are never read. A
// missing file gives an empty list; other failures give the system's reason.
Result<std::vector<nlohmann::json>> tail(std::uint64_t limit);

// Creates the log directory when missing and counts the log files in it
// (every entry whose name begins with "brelvo.jsonl"), summing their sizes
// (symbolic links not followed).
Result<DiagnosticLogStatus> status();

// Deletes every log file and starts a new brelvo.jsonl whose first record is
// diagnostics/logs-cleared. Does nothing when init() never ran. Fails with
// the system's reason when listing or deleting fails (the files not yet
// deleted remain; the next record reopens the log), and with "Diagnostic log
// lock is unavailable" after a failure inside the writer.
Result<> clear();

}  // namespace brelvo::app::diagnostic_log
