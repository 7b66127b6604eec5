#pragma once
// The installed helper's configuration: compiled-in places plus the
// root-owned file the install script writes,
//   {"app": "/absolute/path/of/brelvo", "backend": "gnome" | "file"}
// Nothing a client sends can change it. Plain functions; called once at start.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "helper/run.h"
#include "helper_protocol/protocol.h"

namespace brelvo::helper {

inline constexpr std::string_view kInstalledConfigPath =
    "/etc/dev.brelvo.desktop/proxy-helper.json";
using helper_protocol::kSocketPath;
inline constexpr std::string_view kJournalPath = "/var/lib/dev.brelvo.desktop/proxy-session.json";

// The installed configuration with the file's text applied: `app` must be an
// absolute path, `backend` "gnome" or "file"; other keys are ignored.
Result<HelperConfig> config_from_text(std::string_view text);

// Reads the configuration file, which must be a regular file (not a link)
// owned by `owner` and writable by neither group nor others.
Result<HelperConfig> installed_config(const std::filesystem::path& file, uid_t owner);

}  // namespace brelvo::helper
