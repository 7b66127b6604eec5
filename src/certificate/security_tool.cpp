#include "certificate/security_tool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "certificate/certificate.h"
#include "certificate/nss_db.h"
#include "certificate/x509.h"
#include "platform/file_write.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace brelvo::certificate::security_tool {
namespace fs = std::filesystem;
namespace {

constexpr char kUsage[] =
    "usage: brelvo-security COMMAND [OPTIONS]\n"
    "  find-certificate [-a] [-c NAME] [-p] [KEYCHAIN...]\n"
    "  dump-trust-settings [-s | -d]\n"
    "  delete-certificate -c NAME [-t] [KEYCHAIN]\n"
    "  add-trusted-cert [-r trustRoot|trustAsRoot] [-k KEYCHAIN] FILE\n";

Outcome usage() { return {2, "", kUsage}; }
Outcome failed(std::string text) { return {1, "", std::move(text) + "\n"}; }

struct Certificate {
  x509::X509Ptr cert;
  std::string der;
  std::string name;  // subject common name
};

Result<Certificate> describe(x509::X509Ptr cert) {
  auto der = x509::certificate_der(cert.get());
  if (!der) return Error{der.error()};
  std::string name = x509::subject_common_name(cert.get());
  return Certificate{std::move(cert), std::move(der).value(), std::move(name)};
}

// The tool's own files live in <data dir>/keychains.
Result<fs::path> keychain_dir() {
  auto data = platform::data_dir();
  if (!data) return Error{"Unable to determine the data directory: " + data.error()};
  fs::path dir = data.value() / "keychains";
  if (auto made = platform::create_private_dirs(dir); !made) return Error{made.error()};
  return dir;
}

fs::path keychain_or_default(const std::optional<std::string>& named, const fs::path& dir) {
  return named ? fs::path(*named) : dir / "login.keychain-db";
}

// An exclusive flock on <keychains>/.lock for the life of the object.
class ToolLock {
 public:
  static Result<std::unique_ptr<ToolLock>> acquire(const fs::path& dir) {
    const fs::path path = dir / ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return Error{"Failed to open " + path.string() + ": " + platform::os_error_text(errno)};
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        return Error{"Failed to lock " + path.string() + ": " + platform::os_error_text(err)};
      }
    }
    return std::unique_ptr<ToolLock>(new ToolLock(fd));
  }
  ~ToolLock() { ::close(fd_); }
  ToolLock(const ToolLock&) = delete;
  ToolLock& operator=(const ToolLock&) = delete;

 private:
  explicit ToolLock(int fd) : fd_(fd) {}
  int fd_;
};

// A keychain is a file of PEM certificates; a missing file is empty.
Result<std::vector<Certificate>> load_keychain(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::vector<Certificate>{};
  auto text = platform::read_file(path);
  if (!text) return Error{text.error()};
  auto certs = x509::parse_certificates_pem(*text);
  if (!certs) return Error{"The keychain " + path.string() + " is damaged: " + certs.error()};
  std::vector<Certificate> out;
  for (auto& cert : *certs) {
    auto described = describe(std::move(cert));
    if (!described) return Error{described.error()};
    out.push_back(std::move(described).value());
  }
  return out;
}

Result<> save_keychain(const fs::path& path, const std::vector<Certificate>& certs) {
  std::string text;
  for (const auto& c : certs) {
    auto pem = x509::certificate_pem(c.cert.get());
    if (!pem) return Error{pem.error()};
    text += *pem;
  }
  if (path.has_parent_path()) {
    if (auto made = platform::create_private_dirs(path.parent_path()); !made) return made;
  }
  return platform::write_file_atomic(path, text, 0600);
}

// The user's trust settings: the certificates trusted as roots, by the
// SHA-256 digest of their DER form, with their names.
struct TrustEntry {
  std::string sha256;
  std::string name;
};

fs::path trust_path(const fs::path& dir) { return dir / "trust-settings.json"; }

Result<std::vector<TrustEntry>> load_trust(const fs::path& dir) {
  const fs::path path = trust_path(dir);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::vector<TrustEntry>{};
  auto text = platform::read_file(path);
  if (!text) return Error{text.error()};
  auto json = nlohmann::json::parse(*text, nullptr, false);
  const auto damaged = [&] {
    return Error{"The trust settings file " + path.string() + " is damaged"};
  };
  if (!json.is_array()) return damaged();
  std::vector<TrustEntry> out;
  for (const auto& item : json) {
    if (!item.is_object() || !item.contains("sha256") || !item["sha256"].is_string() ||
        !item.contains("name") || !item["name"].is_string())
      return damaged();
    out.push_back({item["sha256"].get<std::string>(), item["name"].get<std::string>()});
  }
  return out;
}

Result<> save_trust(const fs::path& dir, const std::vector<TrustEntry>& entries) {
  nlohmann::json json = nlohmann::json::array();
  for (const auto& e : entries) json.push_back({{"sha256", e.sha256}, {"name", e.name}});
  return platform::write_file_atomic(
      trust_path(dir), json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
      0600);
}

// What a change works on: the keychain directory, held under the tool lock
// until the object goes, one keychain file's certificates and the trust
// settings.
struct LockedState {
  fs::path dir;
  std::unique_ptr<ToolLock> lock;
  fs::path path;  // the keychain file
  std::vector<Certificate> certs;
  std::vector<TrustEntry> trust;
};

// Takes the tool lock and loads the keychain `keychain` (the default one when
// absent) and the trust settings.
Result<LockedState> lock_and_load(const std::optional<std::string>& keychain) {
  auto dir = keychain_dir();
  if (!dir) return Error{dir.error()};
  auto lock = ToolLock::acquire(*dir);
  if (!lock) return Error{lock.error()};
  fs::path path = keychain_or_default(keychain, *dir);
  auto certs = load_keychain(path);
  if (!certs) return Error{certs.error()};
  auto trust = load_trust(*dir);
  if (!trust) return Error{trust.error()};
  return LockedState{std::move(*dir), std::move(*lock), std::move(path), std::move(*certs),
                     std::move(*trust)};
}

bool is_trusted(const std::vector<TrustEntry>& trust, const std::string& digest) {
  for (const auto& e : trust)
    if (e.sha256 == digest) return true;
  return false;
}

bool name_matches(const Certificate& cert, const std::optional<std::string>& name) {
  return !name || cert.name.find(*name) != std::string::npos;
}

Outcome find_certificate(const std::vector<std::string>& args) {
  bool all = false, pem = false;
  std::optional<std::string> name;
  std::vector<std::string> keychains;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-a") {
      all = true;
    } else if (args[i] == "-p") {
      pem = true;
    } else if (args[i] == "-c" && i + 1 < args.size()) {
      name = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage();
    } else {
      keychains.push_back(args[i]);
    }
  }
  auto dir = keychain_dir();
  if (!dir) return failed(dir.error());
  if (keychains.empty()) keychains.push_back(keychain_or_default(std::nullopt, *dir).string());

  Outcome outcome;
  bool found = false;
  for (const auto& keychain : keychains) {
    auto certs = load_keychain(keychain);
    if (!certs) return failed(certs.error());
    for (const auto& cert : *certs) {
      if (!name_matches(cert, name)) continue;
      if (pem) {
        auto text = x509::certificate_pem(cert.cert.get());
        if (!text) return failed(text.error());
        outcome.out += *text;
      } else {
        outcome.out += "keychain: \"" + keychain + "\"\nattributes:\n    \"labl\"<blob>=\"" +
                       cert.name + "\"\n";
      }
      found = true;
      if (!all) return outcome;
    }
  }
  if (!found)
    return {44, "",
            "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
            "keychain.\n"};
  return outcome;
}

Outcome dump_trust_settings(const std::vector<std::string>& args) {
  constexpr char kNone[] = "SecTrustSettingsCopyCertificates: No Trust Settings were found.";
  if (args.size() > 1) return usage();
  if (args.size() == 1) {
    if (args[0] == "-s" || args[0] == "-d") return failed(kNone);  // nothing is kept there
    return usage();
  }
  auto dir = keychain_dir();
  if (!dir) return failed(dir.error());
  auto trust = load_trust(*dir);
  if (!trust) return failed(trust.error());
  if (trust->empty()) return failed(kNone);
  Outcome outcome;
  outcome.out = "Number of trusted certs = " + std::to_string(trust->size()) + "\n";
  for (std::size_t i = 0; i < trust->size(); ++i) {
    outcome.out += "Cert " + std::to_string(i) + ": " + (*trust)[i].name + "\n";
    outcome.out += "   Number of trust settings : 0\n";
  }
  return outcome;
}

// Puts the NSS database in line with the keychain for one name: every copy
// under that nickname goes, then the trusted certificates of that name that
// the keychain still holds come back.
Result<> sync_nss(const std::string& name, const std::vector<Certificate>& keychain,
                  const std::vector<TrustEntry>& trust) {
  nss_db::remove_all(name);
  for (const auto& cert : keychain) {
    if (cert.name != name || !is_trusted(trust, x509::sha256_hex(cert.der))) continue;
    if (auto added = nss_db::add_trusted_root(name, cert.der); !added) return added;
  }
  return {};
}

Outcome delete_certificate(const std::vector<std::string>& args) {
  std::optional<std::string> name;
  std::optional<std::string> keychain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c" && i + 1 < args.size()) {
      name = args[++i];
    } else if (args[i] == "-t") {
      // The user trust setting always goes with the certificate.
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage();
    } else if (!keychain) {
      keychain = args[i];
    } else {
      return usage();
    }
  }
  if (!name) return usage();
  auto state = lock_and_load(keychain);
  if (!state) return failed(state.error());
  auto& [dir, lock, path, certs, trust] = *state;

  auto it = std::find_if(certs.begin(), certs.end(),
                         [&](const Certificate& c) { return name_matches(c, name); });
  if (it == certs.end()) return failed("Unable to delete certificate matching \"" + *name + "\"");
  Certificate removed = std::move(*it);
  certs.erase(it);
  if (auto saved = save_keychain(path, certs); !saved) return failed(saved.error());

  const std::string digest = x509::sha256_hex(removed.der);
  const bool copy_remains = std::any_of(certs.begin(), certs.end(),
                                        [&](const Certificate& c) { return c.der == removed.der; });
  if (!copy_remains) {
    std::erase_if(trust, [&](const TrustEntry& e) { return e.sha256 == digest; });
    if (auto saved = save_trust(dir, trust); !saved) return failed(saved.error());
  }
  // The keychain change stands even when the browser database cannot follow.
  if (auto synced = sync_nss(removed.name, certs, trust); !synced)
    return {0, "", "Failed to update the NSS database: " + synced.error() + "\n"};
  return {};
}

Outcome add_trusted_cert(const std::vector<std::string>& args) {
  std::optional<std::string> keychain;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-r" && i + 1 < args.size()) {
      const std::string& result = args[++i];
      if (result != "trustRoot" && result != "trustAsRoot") return usage();
    } else if (args[i] == "-k" && i + 1 < args.size()) {
      keychain = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage();
    } else if (!file) {
      file = args[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  auto bytes = platform::read_file(*file);
  if (!bytes) return failed("Error reading file " + *file + ": " + bytes.error());
  auto parsed = x509::parse_certificate_pem_or_der(*bytes);
  if (!parsed) return failed("Error reading file " + *file + ": " + parsed.error());
  auto cert = describe(std::move(parsed).value());
  if (!cert) return failed(cert.error());

  auto state = lock_and_load(keychain);
  if (!state) return failed(state.error());
  auto& [dir, lock, path, certs, trust] = *state;

  Certificate added = std::move(cert).value();
  const std::string digest = x509::sha256_hex(added.der);
  const std::string name = added.name;
  const bool present = std::any_of(certs.begin(), certs.end(),
                                   [&](const Certificate& c) { return c.der == added.der; });
  if (!present) {
    certs.push_back(std::move(added));
    if (auto saved = save_keychain(path, certs); !saved) return failed(saved.error());
  }
  if (!is_trusted(trust, digest)) {
    trust.push_back({digest, name});
    if (auto saved = save_trust(dir, trust); !saved) return failed(saved.error());
  }
  if (auto synced = sync_nss(name, certs, trust); !synced)
    return failed("Failed to add the certificate to the NSS database: " + synced.error());
  return {};
}

}  // namespace

Outcome run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& command = args[0];
  if (command == "find-certificate") return find_certificate(rest);
  if (command == "dump-trust-settings") return dump_trust_settings(rest);
  if (command == "delete-certificate") return delete_certificate(rest);
  if (command == "add-trusted-cert") return add_trusted_cert(rest);
  return usage();
}

}  // namespace brelvo::certificate::security_tool
