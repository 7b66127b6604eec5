#pragma once
// Unpacking an update package: a gzip-compressed tar archive (ustar, with
// the pax and GNU long-name records that tar writes for long paths).
// Any thread; blocking.
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace brelvo::app::updater {

struct ExtractLimits {
  std::uint64_t max_total_bytes = std::uint64_t{4} << 30;  // of all files together
  std::uint64_t max_entries = 100000;
};

// Unpacks `archive` into the existing, empty directory `target`. Regular
// files (mode kept, owner bits only widened to rw), directories (0755 at
// most) and symbolic links are written; every entry must stay inside
// `target`: absolute paths, ".." components, a path through a symbolic link
// or a non-directory, symbolic links whose target is absolute or leaves
// `target`, and symbolic links whose target goes through or names another
// link of the archive are refused, as are names, link targets and pax
// records holding a NUL, hard links, devices and FIFOs, a path given twice,
// and archives beyond `limits`. Nothing is ever created outside `target`. Fails with "Update
// package refused: {reason}" (the reason names the entry) or "Update package unreadable: {reason}";
// on failure `target` may hold part of the archive and the caller removes it.
Result<> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target,
                        const ExtractLimits& limits = {});

}  // namespace brelvo::app::updater
