#pragma once
// Bodies of the certificate commands of the user interface. Each returns the
// reply as JSON text, or the operation's error text unchanged; reading the
// arguments and choosing the thread (install_certificate_on_mac runs on the
// main thread) are the dispatcher's part.
#include <string>

#include "base/result.h"

namespace brelvo::certificate::commands {

// CertificateStatus of status().
Result<std::string> certificate_status();
// ensure_ca(), then status().
Result<std::string> ensure_certificate();
// CertificateStatus of install_on_mac().
Result<std::string> install_certificate_on_mac();
// The written path as a JSON string (argument `directory`).
Result<std::string> export_certificate(const std::string& directory);
// CertificateStatus of import_custom() (argument `path`).
Result<std::string> import_custom_certificate(const std::string& path);
// CertificateStatus of reset().
Result<std::string> reset_certificates();

}  // namespace brelvo::certificate::commands
