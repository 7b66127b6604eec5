#include "platform/writeback.h"

#include <fcntl.h>
#include <unistd.h>

namespace brelvo::platform {

Writeback::~Writeback() {
  if (fd_ >= 0) ::close(fd_);
}

void Writeback::start() {
  if (!opened_) {
    opened_ = true;
    if (!path_.empty()) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  // Offset 0 and length 0: the whole file. The pages of any descriptor of
  // the file are the same pages, so a read-only one serves.
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace brelvo::platform
