#pragma once
// Ed25519 signatures in minisign's text forms, checked with OpenSSL.
//
// Public key: "untrusted comment: ..." then one base64 line of 42 bytes,
// "Ed" + 8-byte key id + 32-byte Ed25519 key. The updater's setting holds
// either that text or the base64 of it.
// Signature: "untrusted comment: ..." then one base64 line of 74 bytes,
// "Ed" (the signature is over the file) or "ED" (over the file's
// BLAKE2b-512 digest) + 8-byte key id + 64-byte signature; then
// "trusted comment: <text>" and the base64 of the 64-byte global signature
// over the signature bytes followed by <text>.
// Pure functions; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brelvo::app::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key of a setting; fails with "Invalid update public key: {reason}".
Result<PublicKey> parse_public_key(std::string_view setting);

// Checks `signature_text` over `message` with `key`: the key ids match, the
// signature verifies, and so does the global signature over the trusted
// comment. Fails with "Invalid update signature: {reason}" for a malformed
// signature, "The update was signed with another key" and "The update's
// signature does not verify" (also for a bad global signature).
Result<> verify(const PublicKey& key, std::string_view signature_text, std::string_view message);

}  // namespace brelvo::app::updater::minisign
