// The certificate and HAR commands, on the main thread: each one call into
// its component, whose reply writer or error text is answered unchanged.
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/commands/command_bodies.h"
#include "certificate/commands.h"
#include "har/export.h"
#include "har/import.h"
#include "store/store.h"

namespace brelvo::app::commands {

Answer certificate_status(Desktop&, const Args&) {
  return certificate::commands::certificate_status();
}

Answer ensure_certificate(Desktop&, const Args&) {
  return certificate::commands::ensure_certificate();
}

Answer install_certificate_on_mac(Desktop&, const Args&) {
  return certificate::commands::install_certificate_on_mac();
}

Answer export_certificate(Desktop&, const Args& args) {
  auto directory = args.text("directory");
  if (!directory) return std::move(directory).take_error();
  return certificate::commands::export_certificate(*directory);
}

Answer import_custom_certificate(Desktop&, const Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  return certificate::commands::import_custom_certificate(*path);
}

Answer reset_certificates(Desktop&, const Args&) {
  return certificate::commands::reset_certificates();
}

Answer import_har(Desktop& desktop, const Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto imported = har::import_file(*path, *desktop.state.store);
  if (!imported) return std::move(imported).take_error();
  return imported->body();
}

Answer export_har(Desktop& desktop, const Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto query = args.text("query");
  if (!query) return std::move(query).take_error();
  auto exported = har::export_file(*path, *query, *desktop.state.store);
  if (!exported) return std::move(exported).take_error();
  return exported->body();
}

Answer export_har_ids(Desktop& desktop, const Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto ids = args.text_list("ids");
  if (!ids) return std::move(ids).take_error();
  auto exported = har::export_ids_file(*path, *ids, *desktop.state.store);
  if (!exported) return std::move(exported).take_error();
  return exported->body();
}

}  // namespace brelvo::app::commands
