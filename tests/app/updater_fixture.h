#pragma once
// What the updater tests build: a fresh Ed25519 key with minisign's text
// forms, signatures made with it, and gzip-compressed tar archives written
// entry by entry (so that hostile entries can be made, too).
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace brelvo::testing {

class TestSigner {
 public:
  TestSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("keygen failed");
    for (std::size_t i = 0; i < id_.size(); ++i) id_[i] = static_cast<char>(0xA0 + i);
  }

  // "untrusted comment: ...\n<base64 of Ed + id + key>\n"
  std::string public_key_text() const {
    std::array<unsigned char, 32> raw{};
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
    std::string record = "Ed" + std::string(id_.data(), id_.size()) +
                         std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
    return "untrusted comment: minisign public key A7A6A5A4A3A2A1A0\n" +
           platform::base64::encode(record) + "\n";
  }

  // The four-line signature of `message`; "ED" signs its BLAKE2b-512.
  std::string sign(const std::string& message, const std::string& algorithm = "Ed",
                   const std::string& trusted = "timestamp:1 file:package.tar.gz") const {
    std::string signed_bytes = message;
    if (algorithm == "ED") {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(message.data(), message.size(), digest, &n, EVP_blake2b512(), nullptr);
      signed_bytes.assign(reinterpret_cast<char*>(digest), n);
    }
    const std::string signature = raw_sign(signed_bytes);
    const std::string record = algorithm + std::string(id_.data(), id_.size()) + signature;
    return "untrusted comment: signature from minisign secret key\n" +
           platform::base64::encode(record) + "\ntrusted comment: " + trusted + "\n" +
           platform::base64::encode(raw_sign(signature + trusted)) + "\n";
  }

 private:
  std::string raw_sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char out[64];
    std::size_t size = sizeof out;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), out, &size, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    return std::string(reinterpret_cast<char*>(out), size);
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::array<char, 8> id_{};
};

// One tar entry: type '0' file, '5' directory, '2' symbolic link, 'x' pax.
struct TarEntry {
  std::string name{};
  char type = '0';
  std::string data{};  // file content, or pax records
  std::string link{};
  unsigned mode = 0644;
};

// One pax record, "<length> <key>=<value>\n", its length counting itself.
inline std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

inline std::string tar_bytes(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    std::array<char, 512> h{};
    std::memcpy(h.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    std::snprintf(h.data() + 100, 8, "%07o", e.mode);
    std::snprintf(h.data() + 108, 8, "%07o", 0u);
    std::snprintf(h.data() + 116, 8, "%07o", 0u);
    std::snprintf(h.data() + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
    std::snprintf(h.data() + 136, 12, "%011o", 0u);
    h[156] = e.type;
    std::memcpy(h.data() + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    out.append(h.data(), h.size());
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

inline void write_tar_gz(const std::filesystem::path& file, const std::vector<TarEntry>& entries) {
  const std::string bytes = tar_bytes(entries);
  gzFile out = gzopen(file.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("gzopen failed");
  gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(out);
}

// The entries of a small self-contained install whose marker names `version`.
inline std::vector<TarEntry> install_entries(const std::string& version) {
  return {{.name = "bin/", .type = '5', .mode = 0755},
          {.name = "bin/brelvo", .data = "#!/bin/sh\necho " + version + "\n", .mode = 0755},
          {.name = "brelvo-install.json", .data = "{\"version\":\"" + version + "\"}\n"}};
}

}  // namespace brelvo::testing
