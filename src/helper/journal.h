#pragma once
// The proxy session journal: the write-ahead record of the proxy settings the
// helper replaced, one JSON file in a root-only directory:
//   {"version":1,"services":{"<id>":{"before":{...},"applied":{...}}},
//    "applyPending":true}
// `applyPending` (optional) marks that stored settings were changed by a
// restore that may not have reached the running system yet. Plain functions;
// the helper calls them on its one executor.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::helper {

struct JournalConfig {
  std::filesystem::path path;
  uid_t owner = 0;  // the owner the directory and the file must have
};

struct LoadedJournal {
  std::optional<nlohmann::json> journal;  // a usable journal
  bool damaged = false;                   // the file exists but must not be used
};

// Whether `journal` has the journal's structure: version 1 (an integer),
// `services` an object of objects each with object `before` and `applied`,
// `applyPending` absent or a boolean.
bool usable_journal(const nlohmann::json& journal);

// Loads the journal at start. No file: neither journal nor damage. A file is
// used only when its directory is a real directory (not a link) owned by the
// configured owner and writable by neither group nor others, and the file is
// a regular file owned by that owner with mode 0600, opened without following
// links, holding a usable journal; otherwise it is damaged.
LoadedJournal load_journal(const JournalConfig& config);

// Writes the journal durably (write_file_durably, mode 0600). Creates a
// missing directory with mode 0700; refuses one that is a link, not owned
// by the owner, or writable by group or others. On failure the previous file
// is unchanged.
Result<> write_journal(const JournalConfig& config, const nlohmann::json& journal);

// Removes the journal file; a file that is already gone counts as removed.
Result<> remove_journal(const JournalConfig& config);

}  // namespace brelvo::helper
