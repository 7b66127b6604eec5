#pragma once
// Brelvo's own root certificate authority: its certificate and private key as
// two PEM files in the certificates directory, a fresh leaf certificate for
// every intercepted host, the trust check and trust installation through the
// keychain tool, export, replacement by a user's own certificate, and reset.
//
// Every call is synchronous and finds its files anew. Only leaf issuance
// keeps something between calls: the authority's decoded certificate and
// key, used while stat() finds both files as they were when read (same
// device, inode, size and times), so a replaced or edited file is read by
// the very next call. All calls may run on any thread at once:
// creating or replacing the authority's files is serialised within the
// process and, through a lock file in the certificates directory, across
// processes; readers see a whole old file or a whole new one.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace brelvo::certificate {

// The authority's common name: its subject CN, the name searched for in the
// keychain, and CertificateStatus::common_name.
inline constexpr char kCommonName[] = "Brelvo Root CA";
inline constexpr char kCertificateFile[] = "brelvo-ca.pem";
inline constexpr char kKeyFile[] = "brelvo-ca-key.pem";

struct CertificateStatus {
  std::string certificate_path;  // brelvo-ca.pem, as displayed
  std::string common_name = kCommonName;
  bool exists = false;          // brelvo-ca.pem exists
  bool trusted_on_mac = false;  // this very certificate is in the keychain and trusted

  // Compact JSON with the keys exists, trustedOnMac, certificatePath, commonName.
  std::string body() const;
  bool operator==(const CertificateStatus&) const = default;
};

// A leaf for one host: a chain of exactly one DER certificate (the leaf; the
// authority is not part of it) and the leaf's private key as PKCS#8 DER.
struct ServerCertificate {
  std::vector<std::string> chain_der;
  std::string private_key_der;
  // The same key and leaf as TLS library objects (null when the value was
  // built from DER alone), so a TLS server need not decode them again.
  std::shared_ptr<EVP_PKEY> private_key;
  std::shared_ptr<X509> leaf;
};

// A leaf for one host as TLS library objects alone: the certificate and its
// private key, both never null once issued.
struct ServerLeaf {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> private_key;
};

// <data dir>/certificates, created (with missing parents) when missing;
// it and the data directory are made private (platform::ensure_private_dir).
// Errors: "Unable to determine the application data directory",
// "Failed to create certificate directory: {}".
Result<std::filesystem::path> certificate_dir();

// Replaces `target` with `bytes` through a sibling temporary file and a
// rename; the new file gets `mode`. Errors: "Failed to write certificate: {}"
// (the temporary file could not be written), "Failed to save certificate: {}"
// (it could not be moved over the target).
Result<> atomic_write(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Path of brelvo-ca.pem. Creates a new authority (a new key, then its
// self-signed certificate) when either file is missing; when both exist
// neither is read. If the certificate cannot be written after a new key
// was, the new key is removed again so that the next call starts afresh.
// Errors: those of certificate_dir and atomic_write,
// "Failed to generate private key: {}", "Failed to issue root certificate: {}".
Result<std::filesystem::path> ensure_ca();

// A new leaf for `host` (CN = host; subjectAltName iPAddress when `host` is
// an IPv4/IPv6 address, else dNSName), issued by the authority in the
// certificates directory (ensured first). Errors, in the order checked:
// those of ensure_ca, "Failed to read root certificate: {}",
// "Failed to read root private key: {}", "Failed to parse root private key: {}",
// "Failed to parse root certificate: {}",
// "Failed to load certificate issuer: {}" (also when the key does not belong
// to the certificate), "Failed to create host certificate: {}" (e.g. a host
// that is neither an IP address nor plain ASCII),
// "Failed to generate host private key: {}", "Failed to issue certificate for {host}: {}".
// Changes nothing on disk beyond what ensure_ca does.
Result<ServerCertificate> issue_server_certificate(const std::string& host);

// The same leaf, with the same errors, as objects only: what a TLS server
// needs, without the DER encodings of the certificate and the key (two
// encodings of a tenth of the issuing's own work each).
Result<ServerLeaf> issue_server_leaf(const std::string& host);

// True once this process has parsed an authority for issue_server_certificate.
// From then on issuing looks at the two files' identities (reading them
// again when they changed or were changed in the last seconds) and signs,
// about a tenth of a millisecond; before, it may create the authority, which
// takes long enough to keep off a network thread.
bool issuing_is_quick();

// For tests: runs the clock that tells whether the authority's files have
// settled (changed more than a few seconds before they were read) `ahead`
// of the system's wall clock, as if that much time had passed. Zero, the
// start, puts it back.
void set_settle_clock_ahead(std::chrono::nanoseconds ahead);

// The authority's state. Creates the certificates directory but never the
// authority. Fails only with the errors of certificate_dir.
Result<CertificateStatus> status();

// Whether brelvo-ca.pem is in the login keychain and the user's trust
// settings list a certificate named kCommonName. Runs the keychain tool
// twice; any failure reads as false.
bool current_ca_is_installed(const std::filesystem::path& certificate_path);

// Ensures the authority, removes every certificate named kCommonName from
// the login keychain, then adds brelvo-ca.pem as a trusted root and returns
// status(). Errors: those of ensure_ca, "Unable to determine the user directory",
// "Failed to launch the keychain tool: {}", or the tool's standard error,
// trimmed, when it fails.
Result<CertificateStatus> install_on_mac();

// Deletes both files, creates a new authority and returns status(). The
// keychain is not touched. Errors: "Failed to delete certificate: {}" and
// those of ensure_ca.
Result<CertificateStatus> reset();

// Writes the certificate blocks of brelvo-ca.pem (ensured first), and
// nothing else of that file, to `directory`/brelvo-ca.pem (mode 0644),
// replacing a regular file there by a rename (anything else there is
// refused: "Export failed: refusing to write {path}: it is not a regular
// file", or "...: it is a symbolic link"), and returns the written path as
// displayed. A private key block placed in brelvo-ca.pem is never copied.
// Errors: those of ensure_ca, "Export failed: {}" (also when the stored file
// holds no certificate block).
Result<std::string> export_to(const std::filesystem::path& directory);

// Makes the PEM certificate in the file at `path` the authority. Its first
// certificate must belong to the authority's private key: either the one in
// brelvo-ca-key.pem, or a private key in the same file, which then replaces
// brelvo-ca-key.pem (re-encoded as PKCS#8, mode 0600). brelvo-ca.pem receives
// the file's bytes unchanged except that private key blocks are left out.
// Errors: "Certificate file does not exist", "Failed to read certificate: {}",
// "Only PEM certificates are supported", "Failed to parse certificate: {}",
// "Failed to parse private key: {}",
// "The private key in the file does not match its certificate",
// "The certificate does not match the authority's private key; import a PEM
// file that also holds the certificate's private key", those of
// certificate_dir and atomic_write.
Result<CertificateStatus> import_custom(const std::filesystem::path& path);

// The login keychain that the trust check and installation name:
// <data dir>/keychains/login.keychain-db. Fails when there is no data directory.
Result<std::filesystem::path> login_keychain_path();

// The keychain tool, by absolute path: $BRELVO_SECURITY_TOOL when set and not
// empty, else "brelvo-security" beside the running executable.
std::string security_tool_path();

}  // namespace brelvo::certificate
