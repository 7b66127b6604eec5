#pragma once
// Replacing a self-contained install with a verified update package.
//
// A self-contained install is one directory the user owns, laid out by
// packaging/make-install: <root>/bin/brelvo (with its helper programs
// beside it) and the marker file <root>/brelvo-install.json. An update
// package is a gzip-compressed tar archive of such a directory's content.
// Any thread; blocking.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace brelvo::app::updater {

inline constexpr std::string_view kInstallMarker = "brelvo-install.json";

// The root of the self-contained install that `program` (the running
// executable) belongs to. Fails with a text that says how to update instead
// when `program` is not in one (a system package, the build tree), or when
// the user cannot replace it (the root or its parent is not the user's to
// write).
Result<std::filesystem::path> find_install_root(const std::filesystem::path& program);

// Unpacks `package` into a new directory beside `root`, checks that it
// holds a self-contained install whose marker names exactly `version` (the
// version that was offered), then swaps it with `root` in one rename and
// removes the old copy. On failure `root` is unchanged and the new
// directory is removed; a package of another version fails with "Update
// package refused: it holds version {found}, not the offered {version}".
// Returns the new program, <root>/bin/brelvo.
Result<std::filesystem::path> replace_install(const std::filesystem::path& root,
                                              const std::filesystem::path& package,
                                              std::string_view version);

}  // namespace brelvo::app::updater
