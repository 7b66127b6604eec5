#include "app/updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base64.h"

namespace brelvo::app::updater::minisign {

namespace {

constexpr std::size_t kKeyRecord = 2 + 8 + 32;
constexpr std::size_t kSignatureRecord = 2 + 8 + 64;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The lines of `text` without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || signature.size() != 64) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// BLAKE2b-512 of `message`, or none when the digest is unavailable.
std::optional<std::string> blake2b512(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), message.data(), message.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view setting) {
  auto fail = [](std::string reason) {
    return Error{"Invalid update public key: " + std::move(reason)};
  };
  std::string text(setting);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return fail("none is set");
  if (!text.starts_with(kUntrusted)) {
    // The base64 wrapping of the two-line text.
    auto unwrapped = platform::base64::decode(text);
    if (!unwrapped) return fail("not base64");
    text = std::move(unwrapped).value();
  }
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("expected a comment line and a key line");
  auto record = platform::base64::decode(lines[1]);
  if (!record || record->size() != kKeyRecord) return fail("the key line is not a key record");
  if (record->compare(0, 2, "Ed") != 0) return fail("not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), record->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), record->data() + 10, key.key.size());
  return key;
}

Result<> verify(const PublicKey& key, std::string_view signature_text, std::string_view message) {
  auto malformed = [](std::string reason) {
    return Error{"Invalid update signature: " + std::move(reason)};
  };
  auto lines = lines_of(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return malformed("expected four lines with an untrusted and a trusted comment");
  auto record = platform::base64::decode(lines[1]);
  if (!record || record->size() != kSignatureRecord)
    return malformed("the signature line is not a signature record");
  const std::string_view algorithm = std::string_view(*record).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return malformed("unknown signature algorithm");
  auto global = platform::base64::decode(lines[3]);
  if (!global || global->size() != 64) return malformed("the global signature is not 64 bytes");

  if (std::memcmp(record->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
    return Error{"The update was signed with another key"};
  const std::string_view signature = std::string_view(*record).substr(10, 64);
  bool good = false;
  if (algorithm == "Ed") {
    good = ed25519_verify(key.key, signature, message);
  } else if (auto digest = blake2b512(message)) {
    good = ed25519_verify(key.key, signature, *digest);
  }
  if (!good) return Error{"The update's signature does not verify"};
  std::string signed_comment(signature);
  signed_comment.append(lines[2].substr(kTrusted.size()));
  if (!ed25519_verify(key.key, *global, signed_comment))
    return Error{"The update's signature does not verify"};
  return {};
}

}  // namespace brelvo::app::updater::minisign
