// The authority's files: locating, creating, issuing leaves from them,
// resetting, exporting and importing.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/utf8.h"
#include "certificate/certificate.h"
#include "certificate/leaf_issuer.h"
#include "certificate/pair_lock.h"
#include "certificate/pem_text.h"
#include "certificate/x509.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace brelvo::certificate {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kCertificateMode = 0644;
constexpr mode_t kKeyMode = 0600;

struct PairPaths {
  fs::path certificate;
  fs::path key;
};

PairPaths pair_paths(const fs::path& dir) { return {dir / kCertificateFile, dir / kKeyFile}; }

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Creates a new authority over both files. The caller holds the PairLock.
Result<> create_pair(const PairPaths& paths) {
  auto key = x509::generate_p256_key();
  if (!key) return Error{"Failed to generate private key: " + key.error()};
  auto cert = x509::make_authority_certificate(key->get());
  if (!cert) return Error{"Failed to issue root certificate: " + cert.error()};
  auto key_pem = x509::private_key_pkcs8_pem(key->get());
  if (!key_pem) return Error{"Failed to generate private key: " + key_pem.error()};
  auto cert_pem = x509::certificate_pem(cert->get());
  if (!cert_pem) return Error{"Failed to issue root certificate: " + cert_pem.error()};

  if (auto written = atomic_write(paths.key, *key_pem, kKeyMode); !written) return written;
  if (auto written = atomic_write(paths.certificate, *cert_pem, kCertificateMode); !written) {
    // A key without its certificate would be kept by the next call (a file
    // is missing, so it would make a new pair anyway) but could be paired
    // with an older certificate file left in place: remove it.
    std::error_code ignored;
    fs::remove(paths.key, ignored);
    return written;
  }
  return {};
}

// ensure_ca's work once the directory is known; the caller holds the PairLock.
Result<> ensure_pair_locked(const PairPaths& paths) {
  if (file_exists(paths.certificate) && file_exists(paths.key)) return {};
  return create_pair(paths);
}

}  // namespace

namespace {

// Where certificate_dir() is, without making it.
Result<fs::path> certificate_dir_path() {
  auto data = platform::data_dir();
  if (!data) return Error{"Unable to determine the application data directory"};
  return data.value() / "certificates";
}

}  // namespace

Result<fs::path> certificate_dir() {
  auto path = certificate_dir_path();
  if (!path) return path;
  fs::path dir = std::move(path).value();
  // The authority's key lives here: neither this directory nor the data
  // directory around it may be open to another user.
  for (const fs::path& private_dir : {dir.parent_path(), dir}) {
    if (auto made = platform::ensure_private_dir(private_dir); !made)
      return Error{"Failed to create certificate directory: " + made.error()};
  }
  return dir;
}

Result<> atomic_write(const fs::path& target, std::string_view bytes, mode_t mode) {
  auto written = platform::write_file_atomic(target, bytes, mode);
  if (written) return {};
  // The last step, moving the finished temporary file over the target, is
  // the only one that reports "failed to replace".
  if (written.error().starts_with("failed to replace"))
    return Error{"Failed to save certificate: " + written.error()};
  return Error{"Failed to write certificate: " + written.error()};
}

Result<fs::path> ensure_ca() {
  auto dir = certificate_dir();
  if (!dir) return dir;
  const PairPaths paths = pair_paths(*dir);
  if (file_exists(paths.certificate) && file_exists(paths.key)) return paths.certificate;
  // Two callers may find a file missing at once (the first tunnels after a
  // start): only one creates the pair, the other finds it done.
  PairLock lock(*dir);
  if (auto made = ensure_pair_locked(paths); !made) return Error{made.error()};
  return paths.certificate;
}

namespace {

// What stat() says of one file, enough to tell that it was replaced (a new
// inode: every writer here renames a new file into place) or changed in
// place (its size, modification or status-change time).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// File times advance in coarse steps (a clock tick), so a file written in
// place twice within one step keeps its times. The identities are trusted
// only when both files were last changed this long before they were read;
// until then the texts are read and compared on every call.
constexpr std::int64_t kSettledSeconds = 2;

// How far the clock of that check runs ahead of the system's wall clock:
// zero but in tests (set_settle_clock_ahead).
std::atomic<std::int64_t> settle_clock_ahead_ns{0};

timespec settle_clock_now() {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t ahead = settle_clock_ahead_ns.load(std::memory_order_relaxed);
  const std::int64_t nanos = now.tv_nsec + ahead % kNanosPerSecond;
  now.tv_sec += static_cast<time_t>(ahead / kNanosPerSecond + nanos / kNanosPerSecond);
  now.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  if (now.tv_nsec < 0) {
    now.tv_nsec += kNanosPerSecond;
    now.tv_sec -= 1;
  }
  return now;
}

bool settled(const FileIdentity& id, const timespec& read_at) {
  return read_at.tv_sec - id.changed.tv_sec > kSettledSeconds &&
         read_at.tv_sec - id.modified.tv_sec > kSettledSeconds;
}

// The authority's files as last parsed, and the identities they had just
// before they were read. Leaf issuance uses them as long as stat() finds
// both files unchanged, and otherwise reads the files: a changed text (an
// import, a reset, another process) is parsed again.
struct ParsedAuthority {
  std::string certificate_text;
  std::string key_text;
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<const x509::LeafIssuer> issuer;    // leaves of this certificate and key
  std::optional<FileIdentity> certificate_identity;  // absent: not trusted, read again
  std::optional<FileIdentity> key_identity;
};

std::mutex parsed_mutex;
std::shared_ptr<const ParsedAuthority> parsed_last;  // guarded by parsed_mutex

// The authority last parsed, when stat() finds both its files as they were
// when they were read.
std::shared_ptr<const ParsedAuthority> unchanged_authority(const PairPaths& paths) {
  std::shared_ptr<const ParsedAuthority> last;
  {
    std::lock_guard lock(parsed_mutex);
    last = parsed_last;
  }
  if (!last || !last->certificate_identity || !last->key_identity) return nullptr;
  const auto certificate = identity_of(paths.certificate);
  if (!certificate || !(*certificate == *last->certificate_identity)) return nullptr;
  const auto key = identity_of(paths.key);
  if (!key || !(*key == *last->key_identity)) return nullptr;
  return last;
}

// The parsed certificate and key of these file texts, checked to belong
// together; the errors as issue_server_certificate words them. The
// identities are those the files had before they were read.
Result<std::shared_ptr<const ParsedAuthority>> parsed_authority(
    std::string cert_text, std::string key_text, std::optional<FileIdentity> cert_identity,
    std::optional<FileIdentity> key_identity) {
  const timespec now = settle_clock_now();
  if (cert_identity && !settled(*cert_identity, now)) cert_identity.reset();
  if (key_identity && !settled(*key_identity, now)) key_identity.reset();
  std::shared_ptr<const ParsedAuthority> known;
  {
    std::lock_guard lock(parsed_mutex);
    if (parsed_last && parsed_last->certificate_text == cert_text &&
        parsed_last->key_text == key_text)
      known = parsed_last;
  }
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<const x509::LeafIssuer> issuer;
  if (known) {
    if (known->certificate_identity == cert_identity && known->key_identity == key_identity)
      return known;
    // The same texts under new identities: kept with the new ones.
    certificate = known->certificate;
    key = known->key;
    issuer = known->issuer;
  } else {
    auto ca_key = x509::parse_private_key_pem(key_text);
    if (!ca_key) return Error{"Failed to parse root private key: " + ca_key.error()};
    auto ca_cert = x509::parse_certificate_pem(cert_text);
    if (!ca_cert) return Error{"Failed to parse root certificate: " + ca_cert.error()};
    // Leaves signed by a key that is not the certificate's would fail every
    // client's verification; refuse them here with a clear reason.
    if (auto matched = x509::check_issuer(ca_cert->get(), ca_key->get()); !matched)
      return Error{"Failed to load certificate issuer: " + matched.error()};
    certificate = std::shared_ptr<X509>(ca_cert->release(), X509_free);
    key = std::shared_ptr<EVP_PKEY>(ca_key->release(), EVP_PKEY_free);
    auto made = x509::LeafIssuer::make(certificate, key);
    if (!made) return Error{"Failed to load certificate issuer: " + made.error()};
    issuer = std::move(made).value();
  }
  auto parsed = std::make_shared<ParsedAuthority>();
  parsed->certificate_text = std::move(cert_text);
  parsed->key_text = std::move(key_text);
  parsed->certificate = std::move(certificate);
  parsed->key = std::move(key);
  parsed->issuer = std::move(issuer);
  parsed->certificate_identity = cert_identity;
  parsed->key_identity = key_identity;
  std::lock_guard lock(parsed_mutex);
  parsed_last = parsed;
  return std::shared_ptr<const ParsedAuthority>(std::move(parsed));
}

// The authority in the files at `paths`: the one parsed last while both
// files are unchanged, else read (and created when missing) and parsed.
Result<std::shared_ptr<const ParsedAuthority>> current_authority(const PairPaths& paths) {
  if (auto unchanged = unchanged_authority(paths)) return unchanged;
  // Both files are normally there: read them at once, and ensure the
  // authority (which makes its directory and may create the pair) only when
  // one could not be read. Each file's identity is taken before its text,
  // so a file replaced in between is read again next time.
  auto cert_identity = identity_of(paths.certificate);
  auto cert_text = platform::read_file(paths.certificate);
  auto key_identity = identity_of(paths.key);
  auto key_text = platform::read_file(paths.key);
  if (!cert_text || !key_text) {
    if (auto ca = ensure_ca(); !ca) return Error{ca.error()};
    cert_identity = identity_of(paths.certificate);
    cert_text = platform::read_file(paths.certificate);
    if (!cert_text) return Error{"Failed to read root certificate: " + cert_text.error()};
    key_identity = identity_of(paths.key);
    key_text = platform::read_file(paths.key);
    if (!key_text) return Error{"Failed to read root private key: " + key_text.error()};
  }
  return parsed_authority(std::move(cert_text).value(), std::move(key_text).value(), cert_identity,
                          key_identity);
}

// "Failed to issue certificate for {host}: {detail}".
Error issue_failure_for(const std::string& host, const std::string& detail) {
  return Error{"Failed to issue certificate for " + host + ": " + detail};
}

}  // namespace

bool issuing_is_quick() {
  std::lock_guard lock(parsed_mutex);
  return parsed_last != nullptr;
}

void set_settle_clock_ahead(std::chrono::nanoseconds ahead) {
  settle_clock_ahead_ns.store(ahead.count(), std::memory_order_relaxed);
}

Result<ServerLeaf> issue_server_leaf(const std::string& host) {
  auto dir = certificate_dir_path();
  if (!dir) return Error{dir.error()};
  auto authority = current_authority(pair_paths(*dir));
  if (!authority) return Error{authority.error()};
  const x509::LeafIssuer& issuer = *(*authority)->issuer;

  auto leaf = issuer.leaf(host);
  if (!leaf) return Error{"Failed to create host certificate: " + leaf.error()};
  auto leaf_key = x509::generate_p256_key();
  if (!leaf_key) return Error{"Failed to generate host private key: " + leaf_key.error()};

  if (auto r = x509::set_subject_key(leaf->get(), leaf_key->get()); !r)
    return issue_failure_for(host, r.error());
  if (auto r = issuer.sign(leaf->get()); !r) return issue_failure_for(host, r.error());
  return ServerLeaf{std::shared_ptr<X509>(leaf->release(), X509_free),
                    std::shared_ptr<EVP_PKEY>(leaf_key->release(), EVP_PKEY_free)};
}

Result<ServerCertificate> issue_server_certificate(const std::string& host) {
  auto issued = issue_server_leaf(host);
  if (!issued) return Error{issued.error()};
  auto der = x509::certificate_der(issued->certificate.get());
  if (!der) return issue_failure_for(host, der.error());
  auto key_der = x509::private_key_pkcs8_der(issued->private_key.get());
  if (!key_der) return issue_failure_for(host, key_der.error());
  return ServerCertificate{{std::move(der).value()},
                           std::move(key_der).value(),
                           std::move(issued->private_key),
                           std::move(issued->certificate)};
}

Result<CertificateStatus> reset() {
  auto dir = certificate_dir();
  if (!dir) return Error{dir.error()};
  const PairPaths paths = pair_paths(*dir);
  {
    PairLock lock(*dir);
    for (const fs::path& path : {paths.certificate, paths.key}) {
      if (!file_exists(path)) continue;
      std::error_code ec;
      if (!fs::remove(path, ec) && ec)
        return Error{"Failed to delete certificate: " + platform::os_error_text(ec)};
    }
    if (auto made = ensure_pair_locked(paths); !made) return Error{made.error()};
  }
  return status();
}

Result<std::string> export_to(const fs::path& directory) {
  auto ca = ensure_ca();
  if (!ca) return Error{ca.error()};
  auto stored = platform::read_file(*ca);
  if (!stored) return Error{"Export failed: " + stored.error()};
  // The export is handed to other devices and people: it carries the
  // certificates and nothing else, even when someone pasted the private key
  // (or any other text) into the stored file.
  const std::string certificates = pem_text::certificate_blocks(*stored);
  if (certificates.empty())
    return Error{"Export failed: " + ca->string() + " holds no certificate"};
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0)
    return Error{"Export failed: " + platform::os_error_text(errno)};
  // Readable by others only when no key can be in it.
  const mode_t mode = pem_text::has_private_key_block(certificates) ? kKeyMode : kCertificateMode;
  const fs::path destination = directory / kCertificateFile;
  if (auto replaceable = platform::check_replaceable(destination); !replaceable)
    return Error{"Export failed: " + replaceable.error()};
  if (auto written = platform::write_file_atomic(destination, certificates, mode); !written)
    return Error{"Export failed: " + written.error()};
  return destination.string();
}

Result<CertificateStatus> import_custom(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return Error{"Certificate file does not exist"};
  auto bytes = platform::read_file(path);
  if (!bytes) return Error{"Failed to read certificate: " + bytes.error()};
  if (base::to_utf8_lossy(*bytes).find("BEGIN CERTIFICATE") == std::string::npos)
    return Error{"Only PEM certificates are supported"};
  auto cert = x509::parse_certificate_pem(*bytes);
  if (!cert) return Error{"Failed to parse certificate: " + cert.error()};

  // A private key in the same file becomes the authority's key; it must be
  // the certificate's own. Without one the certificate must belong to the
  // key already in place, or every leaf would fail to verify.
  std::optional<std::string> new_key_pem;
  if (pem_text::has_private_key_block(*bytes)) {
    auto key = x509::parse_private_key_pem(*bytes);
    if (!key) return Error{"Failed to parse private key: " + key.error()};
    if (!x509::check_issuer(cert->get(), key->get()))
      return Error{"The private key in the file does not match its certificate"};
    auto pem = x509::private_key_pkcs8_pem(key->get());
    if (!pem) return Error{"Failed to parse private key: " + pem.error()};
    new_key_pem = std::move(pem).value();
  }

  auto dir = certificate_dir();
  if (!dir) return Error{dir.error()};
  const PairPaths paths = pair_paths(*dir);
  {
    PairLock lock(*dir);
    std::optional<std::string> old_key_pem;
    if (auto current = platform::read_file(paths.key)) old_key_pem = std::move(current).value();
    if (!new_key_pem) {
      bool matches = false;
      if (old_key_pem) {
        auto key = x509::parse_private_key_pem(*old_key_pem);
        matches = key && x509::check_issuer(cert->get(), key->get());
      }
      if (!matches)
        return Error{
            "The certificate does not match the authority's private key; import a PEM file that "
            "also holds the certificate's private key"};
    }
    // The private key never goes into brelvo-ca.pem, which is exported and
    // handed to other devices.
    const std::string certificate_bytes =
        new_key_pem ? pem_text::without_private_key_blocks(*bytes) : *bytes;
    if (new_key_pem) {
      if (auto written = atomic_write(paths.key, *new_key_pem, kKeyMode); !written)
        return Error{written.error()};
    }
    if (auto written = atomic_write(paths.certificate, certificate_bytes, kCertificateMode);
        !written) {
      // Put the previous key back so that the pair on disk still matches.
      if (new_key_pem) {
        if (old_key_pem) {
          (void)platform::write_file_atomic(paths.key, *old_key_pem, kKeyMode);
        } else {
          std::error_code ignored;
          fs::remove(paths.key, ignored);
        }
      }
      return Error{written.error()};
    }
  }
  return status();
}

}  // namespace brelvo::certificate
