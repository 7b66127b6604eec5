#pragma once
// Where Brelvo keeps its files. Every component asks these functions; none
// builds a data path of its own.
//
// The per-user base directory stands in for the "Application Support"
// directory of other systems: $BRELVO_DATA_DIR when set and not empty, else
// $XDG_DATA_HOME, else <home>/.local/share. Brelvo's own directory is
// "brelvo" inside it; the earlier edition's directory "varnole" sits beside it.
#include <filesystem>
#include <optional>

#include "base/result.h"

namespace brelvo::platform {

// The home directory of the account the process runs as (real user id), from
// the password database; none when there is no entry or it names no
// directory. Thread-safe.
std::optional<std::filesystem::path> account_home_dir();

// The user's home directory: $HOME when set and not empty, else
// account_home_dir().
std::optional<std::filesystem::path> home_dir();

// The base directory (not created). Fails when neither variable is set and
// home_dir() finds no home.
Result<std::filesystem::path> application_support_dir();

// <base>/brelvo, not created.
Result<std::filesystem::path> data_dir();

// <base>/varnole, the earlier edition's directory; not created.
Result<std::filesystem::path> legacy_data_dir();

// The store's database: <data dir>/brelvo.db, or brelvo/brelvo.db under the
// working directory when no base directory is known. Not created.
std::filesystem::path database_file();

// The file that keeps the interface server's port between starts:
// <data dir>/ui-port. Fails as data_dir() does; not created.
Result<std::filesystem::path> ui_port_file();

// The native windows' web storage (data/ inside) and cache (cache/ inside):
// <data dir>/webview. Fails as data_dir() does; not created.
Result<std::filesystem::path> webview_dir();

// Creates `dir` with every missing parent. Directories this call creates get
// mode 0700; existing ones are left as they are. The error text names the path
// and carries the system's reason with its "(os error N)" suffix.
Result<> create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs(dir), then makes sure no other user can change what
// `dir` holds: an existing `dir` this user owns is narrowed to 0700 when
// group or others have any access; one that another user owns (other than
// root), or that group or others can write and this user cannot narrow, is
// refused with "refusing to use {dir}: another user can write to it".
Result<> ensure_private_dir(const std::filesystem::path& dir);

// data_dir(), made as ensure_private_dir() does.
Result<std::filesystem::path> ensure_data_dir();

}  // namespace brelvo::platform
