#pragma once
// Map Local: answering a request from a local file or directory.
//
// A target is an absolute path. A file target answers every request with
// that file. A directory target serves the file the request path names under
// it (falling back to "index.html" directly in the directory); only regular
// files inside the directory are served: ".." segments are refused, and a
// file reached through a symbolic link that leads outside is refused too.
// Files are opened beneath the directory's own descriptor (openat2 with
// RESOLVE_BENEATH), so swapping a path component for a link after the check
// cannot lead outside either.
//
// With a regular-expression pattern, "$N" and "${N}" in the target are
// replaced by the pattern's capture groups matched against the key, and the
// expanded path is confined to the target's static base directory.
//
// All calls block on the file system, keep no state and never throw.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "rules/map_local_fs.h"

namespace brelvo::rules {

struct MapLocalError {
  enum class Kind {
    NotFound,  // answered 404
    Failure,   // answered 500
  };
  Kind kind = Kind::Failure;
  std::string message;
  bool operator==(const MapLocalError&) const = default;
};

// What a successful read answers with.
struct MapLocalFile {
  std::string content_type;
  std::string bytes;
  bool operator==(const MapLocalFile&) const = default;
};

// A file opened to answer a request, to be read whole or in parts.
struct MapLocalOpened {
  std::string content_type;
  std::string path;        // the file as it was named, for messages
  fs::Fd file;             // a regular file, open for reading
  std::uint64_t size = 0;  // its size when it was opened
};

// Opens the file for a request, as read_map_local_expanded names it and with
// the same confinement and failures, without reading it.
Result<MapLocalOpened, MapLocalError> open_map_local_expanded(std::string_view pattern,
                                                              std::string_view key,
                                                              std::string_view target,
                                                              std::string_view request_path);

// Opens the file read_map_local names, without reading it.
Result<MapLocalOpened, MapLocalError> open_map_local(std::string_view target,
                                                     std::string_view request_path);

// Reads the file for a request. `pattern` is the hit rule's pattern (empty
// when the rule is gone), `key` the text it was matched against (host
// followed by path), `target` the rule's target and `request_path` the
// request's path with its query. Capture references are expanded only when
// the pattern is a regular expression, the target holds "$" and the pattern
// matches the key; otherwise this is read_map_local(target, request_path).
Result<MapLocalFile, MapLocalError> read_map_local_expanded(std::string_view pattern,
                                                            std::string_view key,
                                                            std::string_view target,
                                                            std::string_view request_path);

// Reads the file target itself, or the file `request_path` names under a
// directory target (query and fragment ignored, percent escapes decoded).
Result<MapLocalFile, MapLocalError> read_map_local(std::string_view target,
                                                   std::string_view request_path);

// `target` with its capture references replaced. `groups[n]` is the text of
// group n (0 = whole match), or nothing when the group took no part in the
// match; a reference to a missing group becomes "$" and its number.
std::string expand_capture_path(std::string_view target,
                                std::span<const std::optional<std::string_view>> groups);

// Decodes "%XX" escapes; fails on a malformed escape, a NUL byte or a result
// that is not UTF-8. "+" stays "+".
Result<std::string, MapLocalError> percent_decode(std::string_view text);

// The canonical path of `candidate` when it is an existing regular file
// (following links) inside `base` (already canonical), nothing when it is not
// an existing regular file, or a failure when it resolves outside `base`.
Result<std::optional<std::string>, MapLocalError> existing_file_within(std::string_view base,
                                                                       std::string_view candidate);

// The content type for a path, by its extension (case-insensitive).
std::string_view mime_for(std::string_view path);

}  // namespace brelvo::rules
