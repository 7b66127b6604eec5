#pragma once
// Private, race-free file writing. Every file Brelvo writes goes through
// these calls: new files are created with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC,
// so a symbolic link planted at the target is never followed, and durable
// files reach the disk before they replace the old copy.
//
// Error texts name the path and carry the system's reason with its
// "(os error N)" suffix.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::platform {

// Creates `path` for writing and returns the open descriptor (owned by the
// caller, close-on-exec). A regular file already at `path` (a stale leftover)
// is removed first; a symbolic link or any other non-regular file there is
// refused and left alone. The new file gets exactly `mode` (the umask does not
// narrow or widen it).
Result<int> create_exclusive(const std::filesystem::path& path, mode_t mode);

// Whether a file the user chose may be replaced: nothing at `path`, or a
// regular file. A symbolic link, directory, FIFO, device or socket there is
// refused: "refusing to write {path}: it is a symbolic link" or "...: it is
// not a regular file".
Result<> check_replaceable(const std::filesystem::path& path);

// Replaces `path` with `bytes` atomically: the bytes go to a sibling temporary
// file created as by create_exclusive, which is fsynced, renamed over `path`,
// and then the directory is fsynced. The temporary file is readable by its
// owner alone while it is written and gets `mode` only once it holds all the
// bytes. On failure `path` is unchanged and the temporary file is removed;
// the error text names `path`, never the temporary file.
Result<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                           mode_t mode = 0600);

// The whole content of the file at `path`.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace brelvo::platform
