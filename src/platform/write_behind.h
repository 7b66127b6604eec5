#pragma once
// Write-behind for a file that grows by large amounts, each made durable in
// one go: the kernel is asked to start writing the file's dirty pages to the
// disk early, without waiting, so that the final sync has little left to wait
// for; and once a large amount is durable, its pages are dropped from the
// system's file cache instead of crowding it (they are seldom read again, and
// reading them back costs a disk read).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brelvo::platform {

class WriteBehind {
 public:
  // For the file at `path`, opened read-only at once, so that the process's
  // descriptors do not grow by one at the first large write (under load, when
  // they are scarcest); an empty path (or a file that cannot be opened)
  // makes every call a no-op.
  explicit WriteBehind(std::string path) : path_(std::move(path)) { (void)open(); }
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The file's size now; none when it is not open.
  std::optional<std::uint64_t> size();
  // Starts the writeback of every dirty page of the file. Returns at once;
  // best effort (errors are ignored).
  void start();
  // Drops the file's cached pages from byte `from` to its end. Only pages
  // already on the disk go (call it after a sync); best effort.
  void release_from(std::uint64_t from);

 private:
  bool open();

  std::string path_;
  int fd_ = -1;
  bool tried_ = false;  // the open was tried
};

}  // namespace brelvo::platform
