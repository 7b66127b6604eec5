// The authority's status and its trust in the login keychain, checked and
// installed through the keychain tool.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "certificate/certificate.h"
#include "certificate/pem_text.h"
#include "model/json_writer.h"
#include "platform/file_write.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brelvo::certificate {
namespace fs = std::filesystem;
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Whether some line of the tool's trust listing names the authority:
// "Cert N: Brelvo Root CA", leading blanks allowed.
bool trust_listing_names_authority(std::string_view listing) {
  const std::string suffix = std::string(": ") + kCommonName;
  while (!listing.empty()) {
    std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(" \t\f\v");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line.starts_with("Cert ") && line.ends_with(suffix)) return true;
  }
  return false;
}

Result<platform::ProcessOutput> run_tool(const std::vector<std::string>& args) {
  return platform::run_process(security_tool_path(), args);
}

}  // namespace

std::string CertificateStatus::body() const {
  std::string out;
  model::json::ObjectWriter w(out);
  w.boolean("exists", exists);
  w.boolean("trustedOnMac", trusted_on_mac);
  w.string("certificatePath", certificate_path);
  w.string("commonName", common_name);
  w.close();
  return out;
}

Result<fs::path> login_keychain_path() {
  auto data = platform::data_dir();
  if (!data) return data;
  return data.value() / "keychains" / "login.keychain-db";
}

std::string security_tool_path() {
  if (const char* configured = std::getenv("BRELVO_SECURITY_TOOL"); configured && *configured)
    return configured;
  char buffer[PATH_MAX];
  const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (size <= 0) return "brelvo-security";  // not absolute: the run fails and says so
  return (fs::path(std::string(buffer, static_cast<std::size_t>(size))).parent_path() /
          "brelvo-security")
      .string();
}

bool current_ca_is_installed(const fs::path& certificate_path) {
  auto keychain = login_keychain_path();
  if (!keychain) return false;
  auto text = platform::read_file(certificate_path);
  if (!text) return false;
  auto body = pem_text::first_certificate_body(base::to_utf8_lossy(*text));
  if (!body) return false;

  auto found = run_tool({"find-certificate", "-a", "-c", kCommonName, "-p", keychain->string()});
  if (!found || !found->success()) return false;
  if (pem_text::without_whitespace(base::to_utf8_lossy(found->stdout_bytes)).find(*body) ==
      std::string::npos)
    return false;

  auto trust = run_tool({"dump-trust-settings"});
  if (!trust || !trust->success()) return false;
  return trust_listing_names_authority(base::to_utf8_lossy(trust->stdout_bytes));
}

Result<CertificateStatus> status() {
  auto dir = certificate_dir();
  if (!dir) return Error{dir.error()};
  const fs::path path = *dir / kCertificateFile;
  CertificateStatus result;
  result.trusted_on_mac = current_ca_is_installed(path);
  std::error_code ec;
  result.exists = fs::exists(path, ec);
  result.certificate_path = path.string();
  return result;
}

Result<CertificateStatus> install_on_mac() {
  auto ca = ensure_ca();
  if (!ca) return Error{ca.error()};
  auto keychain = login_keychain_path();
  if (!keychain) return Error{"Unable to determine the user directory"};

  // Each run removes one certificate of that name; stop at the first run
  // that finds none (or fails in any way). The bound keeps a tool that
  // always reports success from looping forever.
  constexpr int kMaxDeleteRuns = 100;
  for (int run = 0; run < kMaxDeleteRuns; ++run) {
    auto deleted = run_tool({"delete-certificate", "-c", kCommonName, keychain->string()});
    if (!deleted || !deleted->success()) break;
  }
  auto added =
      run_tool({"add-trusted-cert", "-r", "trustRoot", "-k", keychain->string(), ca->string()});
  if (!added) return Error{"Failed to launch the keychain tool: " + added.error()};
  if (!added->success()) return Error{std::string(trim(base::to_utf8_lossy(added->stderr_bytes)))};
  return status();
}

}  // namespace brelvo::certificate
