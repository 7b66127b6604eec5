#pragma once
// Pieces shared by the HAR export and import: the check of a path the user
// typed, and the reason part of a platform error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::har {

// `path` trimmed of Unicode white space, when the rest is an absolute path
// (it starts at the root). Errors: "{label} path is required",
// "{label} path must be an absolute file path". No tilde or variable is
// expanded.
Result<std::filesystem::path> checked_path(std::string_view path, std::string_view label);

// The error text of a platform file call without its leading
// "<what> <path>: " part, so that a message of our own can name the path
// once: "failed to read /a: Permission denied (os error 13)" gives
// "Permission denied (os error 13)". Other texts come back unchanged.
std::string os_reason(const std::string& text, const std::filesystem::path& path);

}  // namespace brelvo::har
