#include "platform/write_behind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelvo::platform {

WriteBehind::~WriteBehind() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteBehind::open() {
  if (!tried_) {
    tried_ = true;
    // The pages of any descriptor of the file are the same pages, so a
    // read-only one serves for all three calls.
    if (!path_.empty()) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  return fd_ >= 0;
}

std::optional<std::uint64_t> WriteBehind::size() {
  struct stat st;
  if (!open() || ::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void WriteBehind::start() {
  // Offset 0 and length 0: the whole file.
  if (open()) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void WriteBehind::release_from(std::uint64_t from) {
  // Length 0: to the end of the file.
  if (open()) (void)::posix_fadvise(fd_, static_cast<off_t>(from), 0, POSIX_FADV_DONTNEED);
}

}  // namespace brelvo::platform
