#pragma once
// Whole-file reads and writes for root-owned state: writes are atomic and
// reach the disk before they return; reads never follow a symbolic link.
// Plain functions; any thread (callers keep writers of one path apart).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::helper {

// Replaces `path` with `bytes`: a temporary sibling "<name>.tmp" is created
// with O_CREAT|O_EXCL|O_NOFOLLOW and mode `mode` (set again with fchmod; a
// mode that cannot be set fails the write), written, fsynced, renamed onto
// `path`, and the directory fsynced. On failure `path` is unchanged and the
// temporary file removed; the error names the step and the cause.
Result<> write_file_durably(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

struct FileRead {
  std::string bytes;
  struct stat status {};  // of the opened file
};

// Reads a regular file of at most `max_bytes`, opened with O_NOFOLLOW.
// A missing file is the error text "missing".
Result<FileRead> read_file_no_follow(const std::filesystem::path& path, std::size_t max_bytes);

// The text of errno value `code`.
std::string errno_text(int code);

}  // namespace brelvo::helper
