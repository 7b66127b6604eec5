#pragma once
// A private world for one certificate test: HOME and BRELVO_DATA_DIR point
// into a fresh temporary directory (so the real NSS database and data
// directory are never touched) and the keychain tool is the one just built.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certificate/certificate.h"
#include "certificate/x509.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"

namespace brelvo::certificate::testing {

using brelvo::testing::ScopedEnv;

namespace fs = std::filesystem;

using brelvo::testing::read_bytes;
using brelvo::testing::write_bytes;

inline unsigned file_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class CertificateTest : public ::testing::Test {
 protected:
  CertificateTest()
      : root_(dir_.path()),
        home_("HOME", (root_ / "home").string()),
        data_("BRELVO_DATA_DIR", (root_ / "data").string()),
        tool_("BRELVO_SECURITY_TOOL", brelvo::testing::binary_dir() + "/brelvo-security") {
    fs::create_directories(root_ / "home");
  }

  const fs::path& root() const { return root_; }
  fs::path cert_dir() const { return root_ / "data" / "brelvo" / "certificates"; }
  fs::path ca_path() const { return cert_dir() / kCertificateFile; }
  fs::path key_path() const { return cert_dir() / kKeyFile; }
  fs::path nss_dir() const { return root_ / "home" / ".pki" / "nssdb"; }
  fs::path keychain_path() const {
    return root_ / "data" / "brelvo" / "keychains" / "login.keychain-db";
  }

  static x509::X509Ptr load_cert(const fs::path& path) {
    auto cert = x509::parse_certificate_pem(read_bytes(path));
    EXPECT_TRUE(cert.ok()) << cert.error();
    return cert ? std::move(cert).value() : nullptr;
  }

  static x509::X509Ptr der_cert(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return x509::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  }

  static std::string cert_pem(X509* cert) { return x509::certificate_pem(cert).value(); }

  // Runs a program by absolute path and expects it to start.
  static platform::ProcessOutput run(const std::string& program,
                                     const std::vector<std::string>& args,
                                     std::optional<std::string> input = std::nullopt) {
    auto out = platform::run_process(
        program, args, {.stdin_bytes = std::move(input), .timeout = std::chrono::seconds(120)});
    EXPECT_TRUE(out.ok()) << program << ": " << out.error();
    return out ? std::move(out).value() : platform::ProcessOutput{};
  }

  static platform::ProcessOutput openssl(const std::vector<std::string>& args) {
    return run("/usr/bin/openssl", args);
  }

  static platform::ProcessOutput security(const std::vector<std::string>& args) {
    return run(brelvo::testing::binary_dir() + "/brelvo-security", args);
  }

  // Every certificate that the NSS database holds under `nickname`, as PEM.
  std::string nss_certificates(const std::string& nickname) const {
    if (!fs::exists(nss_dir() / "cert9.db")) return "";
    auto out =
        run("/usr/bin/certutil", {"-L", "-n", nickname, "-a", "-d", "sql:" + nss_dir().string()});
    return out.success() ? out.stdout_bytes : "";
  }

  static int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
      ++n;
    return n;
  }

 private:
  brelvo::testing::TempDir dir_;
  fs::path root_;
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv tool_;
};

}  // namespace brelvo::certificate::testing
