#pragma once
// Early writeback of a file that is written in large amounts and then made
// durable in one go: asks the kernel to start writing the file's dirty pages
// to the disk now, without waiting for them, so that the final fsync has
// little left to wait for and writing the next data overlaps with the disk.
#include <string>

namespace brelvo::platform {

class Writeback {
 public:
  // For the file at `path`, opened read-only on first use; an empty path (or
  // a file that cannot be opened) makes every call a no-op.
  explicit Writeback(std::string path) : path_(std::move(path)) {}
  ~Writeback();
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // Starts the writeback of every dirty page of the file. Returns at once;
  // best effort (errors are ignored). Not for concurrent use.
  void start();

 private:
  std::string path_;
  int fd_ = -1;
  bool opened_ = false;  // the open was tried
};

}  // namespace brelvo::platform
