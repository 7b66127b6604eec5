#pragma once
// File-system steps of Map Local: canonical paths, containment, opening
// regular files beneath a directory descriptor without races, and reading
// an opened file whole or in parts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::rules::fs {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Results carry the system's error text ("... (os error N)").
Result<std::string> canonicalize(std::string_view path);

// stat(2) following links; false when the path cannot be examined.
bool is_directory(std::string_view path);
bool is_regular_file(std::string_view path);
bool exists(std::string_view path);

// True when `path` equals `base` or lies below it, component by component.
// Both must be canonical.
bool within(std::string_view base, std::string_view path);

// The parent of a path as lexical text ("/a/b" -> "/a", "/a" -> "/",
// "a" -> ""), or nothing for "/" and "".
std::optional<std::string> parent_of(std::string_view path);

// Opens the directory at `path` for use as a base (O_PATH).
Result<Fd> open_directory(std::string_view path);

// Opens `relative` (no "..", may be empty for the directory itself) beneath
// the directory `dir`; symbolic links may not lead out of it.
Result<Fd> open_beneath(int dir, std::string_view relative, int flags);

// The same by walking `relative` one component at a time with O_NOFOLLOW
// (no component may be a symbolic link); used where openat2 is missing.
Result<Fd> open_beneath_by_components(int dir, std::string_view relative, int flags);

// `path` relative to the canonical `base` it lies within ("" for `base`).
std::string relative_to(std::string_view base, std::string_view path);

// Reads the whole regular file behind `fd`; fails for anything else.
Result<std::string> read_regular(int fd);

// Opens `path` and reads the whole regular file.
Result<std::string> read_regular_file(std::string_view path);

// The size of the regular file behind `fd`; fails for anything else.
Result<std::uint64_t> regular_size(int fd);

// Opens `path` for reading (O_NONBLOCK: a FIFO does not wait for a writer)
// and checks that it is a regular file.
Result<Fd> open_regular_file(std::string_view path);

// Reads from `offset` into `data` until it is full or the file ends, and
// returns the bytes read (fewer than `size` only at the end of the file).
Result<std::size_t> read_at(int fd, std::uint64_t offset, char* data, std::size_t size);

}  // namespace brelvo::rules::fs
