#include "certificate/commands.h"

#include "certificate/certificate.h"
#include "model/json_writer.h"

namespace brelvo::certificate::commands {
namespace {

Result<std::string> reply(const Result<CertificateStatus>& result) {
  if (!result) return Error{result.error()};
  return result->body();
}

}  // namespace

Result<std::string> certificate_status() { return reply(status()); }

Result<std::string> ensure_certificate() {
  if (auto ca = ensure_ca(); !ca) return Error{ca.error()};
  return reply(status());
}

Result<std::string> install_certificate_on_mac() { return reply(install_on_mac()); }

Result<std::string> export_certificate(const std::string& directory) {
  auto written = export_to(directory);
  if (!written) return Error{written.error()};
  std::string out;
  model::json::append_string(out, *written);
  return out;
}

Result<std::string> import_custom_certificate(const std::string& path) {
  return reply(import_custom(path));
}

Result<std::string> reset_certificates() { return reply(reset()); }

}  // namespace brelvo::certificate::commands
