// The command bodies hand the operations' results over as JSON text and
// their errors unchanged.
#include "certificate/commands.h"

#include "test_env.h"

namespace brelvo::certificate::testing {
namespace {

using Commands = CertificateTest;

TEST_F(Commands, RepliesAndErrors) {
  const std::string path_json = "\"certificatePath\":\"" + ca_path().string() + "\"";
  auto before = commands::certificate_status();
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(*before, "{\"exists\":false,\"trustedOnMac\":false," + path_json +
                         ",\"commonName\":\"Brelvo Root CA\"}");

  auto ensured = commands::ensure_certificate();
  ASSERT_TRUE(ensured.ok()) << ensured.error();
  EXPECT_EQ(*ensured, "{\"exists\":true,\"trustedOnMac\":false," + path_json +
                          ",\"commonName\":\"Brelvo Root CA\"}");

  auto exported = commands::export_certificate(root().string());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(*exported, "\"" + (root() / kCertificateFile).string() + "\"");

  auto imported = commands::import_custom_certificate((root() / "none.pem").string());
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), "Certificate file does not exist");

  auto installed = commands::install_certificate_on_mac();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, "{\"exists\":true,\"trustedOnMac\":true," + path_json +
                            ",\"commonName\":\"Brelvo Root CA\"}");

  auto reset_reply = commands::reset_certificates();
  ASSERT_TRUE(reset_reply.ok()) << reset_reply.error();
  EXPECT_EQ(*reset_reply, *ensured);
}

}  // namespace
}  // namespace brelvo::certificate::testing
