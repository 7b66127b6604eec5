#include "client_app/commands.h"

#include "client_app/client_app.h"
#include "model/json_writer.h"

namespace brelvo::client_app::commands {

std::string list_client_apps(const std::vector<std::string>& ids) {
  std::string out;
  model::json::ObjectWriter w(out);
  for (const auto& [id, app] : list(ids)) w.raw(id, app.body());
  w.close();
  return out;
}

}  // namespace brelvo::client_app::commands
