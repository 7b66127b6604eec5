#pragma once
// The X.509 generator behind the certificate authority (OpenSSL 3): the
// authority and leaf profiles, and PEM/DER conversion. Error texts are the
// generator's own detail; callers put them into their sentences.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brelvo::certificate::x509 {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The reason text of the oldest error in this thread's OpenSSL error queue,
// the root cause (or `fallback` when it is empty); the queue is emptied.
std::string openssl_error(std::string_view fallback = "unknown error");

// SHA-256 as fetched once by the calling thread (from its default library
// context), so that a digest does not look the algorithm up on every use.
const EVP_MD* sha256_digest();

// A new ECDSA P-256 key (named curve), with the library's built-in EC
// methods rather than a provider's (see ec_key.cpp).
Result<PkeyPtr> generate_p256_key();

// The authority's self-signed certificate for `key`: subject CN kCommonName
// then O "Brelvo", serial and subjectKeyIdentifier derived from the key,
// keyUsage (critical), subjectKeyIdentifier, basicConstraints (critical, CA).
Result<X509Ptr> make_authority_certificate(EVP_PKEY* key);

// The authority as a leaf issuer: its certificate, checked against its key.
// Fails when the key does not belong to the certificate.
Result<> check_issuer(X509* ca_certificate, EVP_PKEY* ca_key);

// The leaf profile without the key and the signature: subject CN `host`,
// issuer = the authority's subject, authorityKeyIdentifier, subjectAltName
// (iPAddress or dNSName), keyUsage (critical), extendedKeyUsage serverAuth.
// Fails for a host that is neither an IP address nor plain ASCII.
Result<X509Ptr> make_leaf_template(const std::string& host, X509* ca_certificate, EVP_PKEY* ca_key);

// The leaf profile's parts that do not depend on the host: version,
// validity, issuer, and the extensions authorityKeyIdentifier, keyUsage and
// extendedKeyUsage, in that order.
Result<X509Ptr> make_leaf_shared_parts(X509* ca_certificate, EVP_PKEY* ca_key);

// Completes `leaf`, holding make_leaf_shared_parts' fields, with the parts
// for `host`: subject CN and the subjectAltName right after the
// authorityKeyIdentifier. Fails for a host that is neither an IP address
// nor plain ASCII.
Result<> add_leaf_names(X509* leaf, const std::string& host);

// Sets `key` as the subject key of `cert` (with the serial derived from it);
// the certificate keeps the key object, so a TLS session can use it as it
// is. Cheap for keys from generate_p256_key(); a provider's key goes
// through OpenSSL 3.0's encoder.
Result<> set_subject_key(X509* cert, EVP_PKEY* key);

// Signs `cert` with `key` (SHA-256, or the key type's own digest).
Result<> sign(X509* cert, EVP_PKEY* key);

// PEM (RFC 7468 form: 64-character lines, LF) and DER forms.
Result<std::string> certificate_pem(X509* cert);
Result<std::string> certificate_der(X509* cert);
Result<std::string> private_key_pkcs8_pem(EVP_PKEY* key);
Result<std::string> private_key_pkcs8_der(EVP_PKEY* key);

// The first CERTIFICATE block in `pem` (other blocks are skipped).
Result<X509Ptr> parse_certificate_pem(std::string_view pem);
// The first private key block in `pem`; never prompts for a password, so an
// encrypted key fails.
Result<PkeyPtr> parse_private_key_pem(std::string_view pem);

// Every CERTIFICATE block in `pem`, in order; a block that does not parse is
// an error. Text outside the blocks is skipped.
Result<std::vector<X509Ptr>> parse_certificates_pem(std::string_view pem);
// One certificate from `bytes`: its first CERTIFICATE block when the bytes
// hold one, else the bytes as DER.
Result<X509Ptr> parse_certificate_pem_or_der(std::string_view bytes);

// Lower-case hex of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The common name of the subject, empty when there is none.
std::string subject_common_name(X509* cert);

}  // namespace brelvo::certificate::x509
