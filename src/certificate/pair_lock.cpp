#include "certificate/pair_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace brelvo::certificate {
namespace {

std::mutex& pair_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

PairLock::PairLock(const std::filesystem::path& certificate_dir) : guard_(pair_mutex()) {
  const std::filesystem::path path = certificate_dir / "brelvo-ca.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

PairLock::~PairLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace brelvo::certificate
