#pragma once
// The page that tells the user how to approve the helper on this system:
// approving means enabling its systemd socket unit (or installing it first).
#include <filesystem>
#include <string>

#include "base/result.h"
#include "system_proxy/service_state.h"

namespace brelvo::system_proxy {

// The command that enables the installed helper.
std::string enable_command();

// The command that installs (and enables) the helper for the program at
// `app_path`; the path is quoted for a POSIX shell when it needs it.
std::string install_command(const std::filesystem::path& app_path);

// A short self-contained HTML page for `state`: for requires_approval the
// enable command, for not_installed the install command, for ready a note
// that nothing is left to do. Every text from outside is HTML-escaped.
std::string settings_page_html(ServiceState state, const std::filesystem::path& app_path);

// Writes the page to <dir>/system-proxy-helper.html (0600, replacing the
// file atomically, a planted link is never followed) and starts `opener`
// (an absolute path) with the page's path as its one argument, without
// waiting for it: openers may stay until the browser closes. Fails when the
// page cannot be written; a failure to start the opener is not reported.
Result<std::filesystem::path> open_settings_page(const std::filesystem::path& dir,
                                                 const std::string& opener, ServiceState state,
                                                 const std::filesystem::path& app_path);

}  // namespace brelvo::system_proxy
