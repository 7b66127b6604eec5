#pragma once
// Body of the list_client_apps command.
#include <string>
#include <vector>

namespace brelvo::client_app::commands {

// A JSON object from connection id to ClientApp for those of `ids` (argument
// `ids`) that have an application.
std::string list_client_apps(const std::vector<std::string>& ids);

}  // namespace brelvo::client_app::commands
