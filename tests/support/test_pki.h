#pragma once
// Throw-away certificates for tests: a self-signed certificate made in
// process, and a small PKI (authorities and leaves) made with the openssl
// tool into a private directory.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace brelvo::testing {

// A self-signed P-256 certificate for "localhost" and its key, in PEM.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;

  static TestCertificate make() {
    TestCertificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    out.cert_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    out.key_pem = to_pem([&](BIO* bio) {
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
  }

 private:
  template <class Write>
  static std::string to_pem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
  }
};

// Two certificate authorities, two leaf certificates signed by the first and
// one leaf signed by itself:
//   good:        CN localhost, DNS:localhost, IP:127.0.0.1, IP:::1
//   wrong:       CN wrong.test, DNS:wrong.test only
//   self-signed: CN localhost, DNS:localhost, IP:127.0.0.1, no authority
// All P-256, made by the openssl tool into a private directory.
class TestPki {
 public:
  TestPki() {
    make_ca("ca");
    make_ca("other-ca");
    make_leaf("good", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
    make_leaf("wrong", "wrong.test", "DNS:wrong.test");
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", key("self-signed"), "-out", cert("self-signed"), "-days", "2", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  }

  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
  std::string ca_pem() const { return file("ca.pem").string(); }
  std::string other_ca_pem() const { return file("other-ca.pem").string(); }
  std::string cert(const std::string& leaf) const { return file(leaf + ".pem").string(); }
  std::string key(const std::string& leaf) const { return file(leaf + ".key").string(); }
  // An empty directory, for SSL_CERT_DIR, so only SSL_CERT_FILE is trusted.
  std::string empty_dir() const {
    auto path = dir_.path() / "empty";
    std::filesystem::create_directories(path);
    return path.string();
  }

 private:
  void openssl(const std::vector<std::string>& args) {
    auto got = platform::run_process("/usr/bin/openssl", args);
    if (!got || !got->success()) {
      ADD_FAILURE() << "openssl failed: " << (got ? got->stderr_bytes : got.error());
    }
  }
  void make_ca(const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", file(name + ".key").string(), "-out", file(name + ".pem").string(), "-days",
             "2", "-subj", "/CN=Brelvo Test " + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
  }
  void make_leaf(const std::string& name, const std::string& cn, const std::string& san) {
    const std::string ext = file(name + ".ext").string();
    write_bytes(ext, "subjectAltName=" + san +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", file(name + ".key").string(), "-out", file(name + ".csr").string(), "-subj",
             "/CN=" + cn});
    openssl({"x509", "-req", "-in", file(name + ".csr").string(), "-CA", ca_pem(), "-CAkey",
             file("ca.key").string(), "-set_serial", std::to_string(++serial_), "-days", "2",
             "-out", file(name + ".pem").string(), "-extfile", ext});
  }

  TempDir dir_;
  int serial_ = 1;
};

}  // namespace brelvo::testing
