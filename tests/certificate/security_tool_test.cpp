// The keychain tool as a program: its sub-commands, output shapes and exit
// statuses, its files, and the NSS database it keeps in step.
#include "certificate/pem_text.h"
#include "test_env.h"

namespace brelvo::certificate::testing {
namespace {

using SecurityTool = CertificateTest;

TEST_F(SecurityTool, AnswersForAnEmptyKeychain) {
  const std::string keychain = keychain_path().string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exact; "usage" stands for the usage text
  };
  const Case cases[] = {
      {{"find-certificate", "-a", "-c", "Brelvo Root CA", "-p", keychain},
       44,
       "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
       "keychain.\n"},
      {{"dump-trust-settings"},
       1,
       "SecTrustSettingsCopyCertificates: No Trust Settings were found.\n"},
      {{"dump-trust-settings", "-s"},
       1,
       "SecTrustSettingsCopyCertificates: No Trust Settings were found.\n"},
      {{"delete-certificate", "-c", "Brelvo Root CA", keychain},
       1,
       "Unable to delete certificate matching \"Brelvo Root CA\"\n"},
      {{}, 2, "usage"},
      {{"list-keychains"}, 2, "usage"},
      {{"delete-certificate", keychain}, 2, "usage"},
      {{"add-trusted-cert", "-r", "deny", "-k", keychain, "file.pem"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size()));
    auto out = security(c.args);
    EXPECT_EQ(out.exit_code, c.status);
    EXPECT_EQ(out.stdout_bytes, "");
    if (c.err == "usage")
      EXPECT_TRUE(out.stderr_bytes.starts_with("usage: brelvo-security")) << out.stderr_bytes;
    else
      EXPECT_EQ(out.stderr_bytes, c.err);
  }
  auto unreadable = security(
      {"add-trusted-cert", "-r", "trustRoot", "-k", keychain, (root() / "none.pem").string()});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_TRUE(
      unreadable.stderr_bytes.starts_with("Error reading file " + (root() / "none.pem").string()))
      << unreadable.stderr_bytes;
}

TEST_F(SecurityTool, AddsFindsAndDeletes) {
  ASSERT_TRUE(ensure_ca().ok());
  const std::string keychain = keychain_path().string();
  const std::string ca_pem = read_bytes(ca_path());

  // A second root, handed over in DER form.
  auto made =
      openssl({"req", "-x509", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
               "-subj", "/CN=Other Root", "-keyout", (root() / "other-key.pem").string(), "-out",
               (root() / "other.der").string(), "-outform", "DER"});
  ASSERT_TRUE(made.success()) << made.stderr_bytes;

  for (const fs::path& file : {ca_path(), root() / "other.der"}) {
    auto added = security({"add-trusted-cert", "-r", "trustRoot", "-k", keychain, file.string()});
    EXPECT_EQ(added.exit_code, 0) << added.stderr_bytes;
  }
  auto trust = security({"dump-trust-settings"});
  EXPECT_EQ(trust.exit_code, 0);
  EXPECT_EQ(trust.stdout_bytes,
            "Number of trusted certs = 2\n"
            "Cert 0: Brelvo Root CA\n   Number of trust settings : 0\n"
            "Cert 1: Other Root\n   Number of trust settings : 0\n");
  auto ours = security({"find-certificate", "-a", "-c", "Brelvo", "-p", keychain});
  EXPECT_EQ(ours.exit_code, 0);
  EXPECT_EQ(ours.stdout_bytes, ca_pem);
  auto all = security({"find-certificate", "-a", "-p", keychain});
  EXPECT_EQ(count_of(all.stdout_bytes, "BEGIN CERTIFICATE"), 2);
  EXPECT_EQ(count_of(nss_certificates("Brelvo Root CA"), "BEGIN CERTIFICATE"), 1);
  EXPECT_EQ(count_of(nss_certificates("Other Root"), "BEGIN CERTIFICATE"), 1);

  // Private files.
  EXPECT_EQ(file_mode(keychain_path()), 0600u);
  EXPECT_EQ(file_mode(keychain_path().parent_path() / "trust-settings.json"), 0600u);
  EXPECT_EQ(file_mode(keychain_path().parent_path()), 0700u);

  // Adding the same certificate again changes nothing.
  auto again =
      security({"add-trusted-cert", "-r", "trustRoot", "-k", keychain, ca_path().string()});
  EXPECT_EQ(again.exit_code, 0) << again.stderr_bytes;
  EXPECT_EQ(count_of(security({"find-certificate", "-a", "-p", keychain}).stdout_bytes,
                     "BEGIN CERTIFICATE"),
            2);
  EXPECT_EQ(count_of(nss_certificates("Brelvo Root CA"), "BEGIN CERTIFICATE"), 1);

  auto deleted = security({"delete-certificate", "-c", "Brelvo Root CA", keychain});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.stderr_bytes;
  EXPECT_EQ(security({"dump-trust-settings"}).stdout_bytes,
            "Number of trusted certs = 1\nCert 0: Other Root\n   Number of trust settings : 0\n");
  EXPECT_EQ(security({"find-certificate", "-a", "-c", "Brelvo Root CA", "-p", keychain}).exit_code,
            44);
  EXPECT_EQ(nss_certificates("Brelvo Root CA"), "");
  EXPECT_EQ(count_of(nss_certificates("Other Root"), "BEGIN CERTIFICATE"), 1);
}

}  // namespace
}  // namespace brelvo::certificate::testing
