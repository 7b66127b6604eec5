// Status and trust installation, through the real keychain tool and through
// scripted stand-ins whose answers the trust check must read right.
#include "certificate/pem_text.h"
#include "test_env.h"

namespace brelvo::certificate::testing {
namespace {

using Trust = CertificateTest;

std::string body_of(const std::string& pem) {
  return pem_text::first_certificate_body(pem).value_or("<none>");
}

TEST_F(Trust, StatusWithoutAnAuthority) {
  auto s = status();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(s->exists);
  EXPECT_FALSE(s->trusted_on_mac);
  EXPECT_EQ(s->certificate_path, ca_path().string());
  EXPECT_EQ(s->common_name, "Brelvo Root CA");
  EXPECT_TRUE(fs::is_directory(cert_dir()));
  EXPECT_FALSE(fs::exists(ca_path())) << "status never creates the authority";
  EXPECT_EQ(s->body(), "{\"exists\":false,\"trustedOnMac\":false,\"certificatePath\":\"" +
                           ca_path().string() + "\",\"commonName\":\"Brelvo Root CA\"}");
}

TEST_F(Trust, InstallThroughTheKeychainToolAndNss) {
  ASSERT_TRUE(ensure_ca().ok());
  auto before = status();
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->trusted_on_mac);

  // Twice: the second run first deletes what the first added.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto installed = install_on_mac();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_TRUE(installed->exists);
    EXPECT_TRUE(installed->trusted_on_mac);
    auto found = security(
        {"find-certificate", "-a", "-c", "Brelvo Root CA", "-p", keychain_path().string()});
    EXPECT_EQ(found.stdout_bytes, read_bytes(ca_path()));
    auto trust = security({"dump-trust-settings"});
    EXPECT_EQ(
        trust.stdout_bytes,
        "Number of trusted certs = 1\nCert 0: Brelvo Root CA\n   Number of trust settings : 0\n");
    const std::string nss = nss_certificates("Brelvo Root CA");
    EXPECT_EQ(count_of(nss, "BEGIN CERTIFICATE"), 1) << nss;
    EXPECT_EQ(body_of(nss), body_of(read_bytes(ca_path())));
  }

  // A new authority is not trusted until installed again, though the old
  // one still is.
  auto after_reset = reset();
  ASSERT_TRUE(after_reset.ok()) << after_reset.error();
  EXPECT_TRUE(after_reset->exists);
  EXPECT_FALSE(after_reset->trusted_on_mac);

  auto reinstalled = install_on_mac();
  ASSERT_TRUE(reinstalled.ok()) << reinstalled.error();
  EXPECT_TRUE(reinstalled->trusted_on_mac);
  auto found =
      security({"find-certificate", "-a", "-c", "Brelvo Root CA", "-p", keychain_path().string()});
  EXPECT_EQ(found.stdout_bytes, read_bytes(ca_path())) << "the old authority was removed";
  const std::string nss = nss_certificates("Brelvo Root CA");
  EXPECT_EQ(count_of(nss, "BEGIN CERTIFICATE"), 1) << nss;
  EXPECT_EQ(body_of(nss), body_of(read_bytes(ca_path())));
  EXPECT_EQ(file_mode(nss_dir()), 0700u);
}

// Replaces the keychain tool with a script that answers find-certificate
// and dump-trust-settings as told and fails everything else.
class ScriptedTool : public CertificateTest {
 protected:
  void script(const std::string& find_out, int find_status, const std::string& dump_out,
              int dump_status, const std::string& add_err = "", int add_status = 0) {
    write_bytes(root() / "find.out", find_out);
    write_bytes(root() / "dump.out", dump_out);
    write_bytes(root() / "add.err", add_err);
    const std::string r = root().string();
    write_bytes(tool_path(),
                "#!/bin/sh\ncase \"$1\" in\n"
                "find-certificate) cat '" +
                    r + "/find.out'; exit " + std::to_string(find_status) +
                    ";;\n"
                    "dump-trust-settings) cat '" +
                    r + "/dump.out'; exit " + std::to_string(dump_status) +
                    ";;\n"
                    "add-trusted-cert) cat '" +
                    r + "/add.err' >&2; exit " + std::to_string(add_status) +
                    ";;\n"
                    "*) exit 1;;\nesac\n");
    fs::permissions(tool_path(), fs::perms::owner_all);
  }
  fs::path tool_path() const { return root() / "fake-security"; }
};

TEST_F(ScriptedTool, TrustCheckReadsTheAnswers) {
  ASSERT_TRUE(ensure_ca().ok());
  ScopedEnv tool("BRELVO_SECURITY_TOOL", tool_path().string());
  const std::string own = read_bytes(ca_path());
  // The keychain may list several certificates; the body is compared with
  // all white space removed.
  std::string reflowed;
  for (char c : own) reflowed += c == '\n' ? std::string("\r\n  ") : std::string(1, c);
  const std::string other = "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string name;
    std::string find_out;
    int find_status;
    std::string dump_out;
    int dump_status;
    bool trusted;
  };
  const Case cases[] = {
      {"listed", own, 0, "Number of trusted certs = 1\nCert 0: Brelvo Root CA\n", 0, true},
      {"indented, other number, CRLF", other + reflowed, 0, "  Cert 3: Brelvo Root CA\r\n", 0,
       true},
      {"name continues", own, 0, "Cert 0: Brelvo Root CA Extra\n", 0, false},
      {"not a Cert line", own, 0, "Certificate 0: Brelvo Root CA\n", 0, false},
      {"in keychain, no trust", own, 0, "", 1, false},
      {"trust listed but tool failed", own, 0, "Cert 0: Brelvo Root CA\n", 1, false},
      {"another certificate in keychain", other, 0, "Cert 0: Brelvo Root CA\n", 0, false},
      {"not in keychain", "", 44, "Cert 0: Brelvo Root CA\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.find_out, c.find_status, c.dump_out, c.dump_status);
    EXPECT_EQ(current_ca_is_installed(ca_path()), c.trusted);
  }
}

TEST_F(ScriptedTool, InstallStopsDeletingAfterABoundedNumberOfRuns) {
  // A tool that claims to delete a certificate on every run must not keep
  // the installation looping forever.
  const std::string count = (root() / "deletes").string();
  write_bytes(tool_path(),
              "#!/bin/sh\ncase \"$1\" in\n"
              "delete-certificate) echo x >> '" +
                  count +
                  "'; exit 0;;\n"
                  "*) exit 0;;\nesac\n");
  fs::permissions(tool_path(), fs::perms::owner_all);
  ScopedEnv tool("BRELVO_SECURITY_TOOL", tool_path().string());
  auto installed = install_on_mac();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(count_of(read_bytes(count), "x"), 100);
}

TEST_F(ScriptedTool, InstallReportsTheToolsFailure) {
  ScopedEnv tool("BRELVO_SECURITY_TOOL", tool_path().string());
  script("", 44, "", 1, "  SecTrustSettingsSetTrustSettings: The authorization was denied.\n\n", 1);
  auto installed = install_on_mac();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "SecTrustSettingsSetTrustSettings: The authorization was denied.");

  ScopedEnv missing("BRELVO_SECURITY_TOOL", (root() / "no-such-tool").string());
  auto launched = install_on_mac();
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(),
            "Failed to launch the keychain tool: No such file or directory (os error 2)");
  // The status reads a tool that cannot start as "not trusted".
  auto s = status();
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->exists);
  EXPECT_FALSE(s->trusted_on_mac);
}

}  // namespace
}  // namespace brelvo::certificate::testing
