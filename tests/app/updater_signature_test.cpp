// minisign signatures of update packages, made with a key of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "app/updater/minisign.h"
#include "platform/base64.h"
#include "updater_fixture.h"

namespace brelvo::app::updater::minisign {
namespace {

using testing::TestSigner;

const std::string kPackage = "the package bytes\n";

// `text` with the line at `index` replaced.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

TEST(UpdateSignature, VerifiesBothAlgorithmsWithTheKeyInEitherSettingForm) {
  TestSigner signer;
  const std::string text = signer.public_key_text();
  for (const std::string& setting : {text, platform::base64::encode(text)}) {
    auto key = parse_public_key(setting);
    ASSERT_TRUE(key) << key.error();
    EXPECT_TRUE(verify(*key, signer.sign(kPackage, "Ed"), kPackage));
    EXPECT_TRUE(verify(*key, signer.sign(kPackage, "ED"), kPackage));
  }
}

TEST(UpdateSignature, RefusesWhatDoesNotVerify) {
  TestSigner signer, other;
  auto key = parse_public_key(signer.public_key_text());
  ASSERT_TRUE(key);
  const std::string good = signer.sign(kPackage);
  // The other key under our key id: the id matches, the signature does not.
  const std::string forged = other.sign(kPackage);
  std::string wrong_id = good;
  {
    auto record = *platform::base64::decode(good.substr(good.find('\n') + 1, 100));
    record[2] ^= 1;
    wrong_id = with_line(good, 1, platform::base64::encode(record));
  }
  const struct {
    const char* name;
    std::string signature;
    std::string message;
    std::string error;
  } cases[] = {
      {"tampered package", good, kPackage + "x", "The update's signature does not verify"},
      {"tampered ED package", signer.sign(kPackage, "ED"), "other",
       "The update's signature does not verify"},
      {"other key", forged, kPackage, "The update's signature does not verify"},
      {"changed trusted comment", with_line(good, 2, "trusted comment: file:evil"), kPackage,
       "The update's signature does not verify"},
      {"other key id", wrong_id, kPackage, "The update was signed with another key"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), kPackage,
       "Invalid update signature: expected four lines with an untrusted and a trusted comment"},
      {"not base64", with_line(good, 1, "@@@"), kPackage,
       "Invalid update signature: the signature line is not a signature record"},
      {"empty", "", kPackage,
       "Invalid update signature: expected four lines with an untrusted and a trusted comment"},
  };
  for (const auto& c : cases) {
    auto checked = verify(*key, c.signature, c.message);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
  }
}

TEST(UpdateSignature, RefusesMalformedKeys) {
  TestSigner signer;
  const std::string text = signer.public_key_text();
  std::string record = *platform::base64::decode(text.substr(text.find('\n') + 1));
  record[1] = 'D';  // "ED": not a key algorithm
  const struct {
    std::string setting;
    std::string error;
  } cases[] = {
      {"", "Invalid update public key: none is set"},
      {"!!!", "Invalid update public key: not base64"},
      {"untrusted comment: x\n",
       "Invalid update public key: expected a comment line and a key line"},
      {"untrusted comment: x\nAAAA\n",
       "Invalid update public key: the key line is not a key record"},
      {"untrusted comment: x\n" + platform::base64::encode(record) + "\n",
       "Invalid update public key: not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key(c.setting);
    ASSERT_FALSE(key) << c.setting;
    EXPECT_EQ(key.error(), c.error) << c.setting;
  }
}

}  // namespace
}  // namespace brelvo::app::updater::minisign
