// The authority and leaf profiles, read back with OpenSSL, and leaves checked
// by the openssl command-line verifier.
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <thread>

#include "test_env.h"

namespace brelvo::certificate::testing {
namespace {

std::string sha256_prefix(const unsigned char* data, std::size_t size) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(data, size, digest, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 20);
}

std::string asn1_bytes(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Serial rule: the first 20 bytes of SHA-256 over the raw public key, top
// bit cleared, as a positive INTEGER.
void expect_serial_from_key(X509* cert) {
  const ASN1_BIT_STRING* raw = X509_get0_pubkey_bitstr(cert);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(ASN1_STRING_length(raw), 65);  // uncompressed P-256 point
  std::string want =
      sha256_prefix(ASN1_STRING_get0_data(raw), static_cast<std::size_t>(ASN1_STRING_length(raw)));
  want[0] = static_cast<char>(want[0] & 0x7f);
  while (!want.empty() && want[0] == 0) want.erase(0, 1);  // DER drops leading zero bytes
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // not negative
  EXPECT_EQ(asn1_bytes(serial), want);
}

void expect_p256_ecdsa(X509* cert) {
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
  char group[64] = {};
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
}

void expect_validity(X509* cert) {
  const ASN1_TIME* nb = X509_get0_notBefore(cert);
  const ASN1_TIME* na = X509_get0_notAfter(cert);
  EXPECT_EQ(ASN1_STRING_type(nb), V_ASN1_UTCTIME);
  EXPECT_EQ(asn1_bytes(nb), "750101000000Z");
  EXPECT_EQ(ASN1_STRING_type(na), V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(asn1_bytes(na), "40960101000000Z");
}

struct Ext {
  int nid;
  bool critical;
  bool operator==(const Ext&) const = default;
};
std::vector<Ext> extensions(X509* cert) {
  std::vector<Ext> out;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* e = X509_get_ext(cert, i);
    out.push_back({OBJ_obj2nid(X509_EXTENSION_get_object(e)), X509_EXTENSION_get_critical(e) == 1});
  }
  return out;
}
void PrintTo(const Ext& e, std::ostream* os) {
  *os << OBJ_nid2sn(e.nid) << (e.critical ? "(critical)" : "");
}

// (nid, value, string type) of every RDN, each holding exactly one attribute.
struct Rdn {
  int nid;
  std::string value;
  int type;
  bool operator==(const Rdn&) const = default;
};
void PrintTo(const Rdn& r, std::ostream* os) {
  *os << OBJ_nid2sn(r.nid) << "=" << r.value << "/" << r.type;
}
std::vector<Rdn> rdns(const X509_NAME* name) {
  std::vector<Rdn> out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    EXPECT_EQ(X509_NAME_ENTRY_set(e), i) << "one attribute per RDN";
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
    out.push_back(
        {OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)), asn1_bytes(data), ASN1_STRING_type(data)});
  }
  return out;
}

std::vector<int> key_usage_bits(X509* cert) {
  auto* usage =
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(cert, NID_key_usage, nullptr, nullptr));
  std::vector<int> bits;
  for (int i = 0; i < 9; ++i)
    if (usage && ASN1_BIT_STRING_get_bit(usage, i)) bits.push_back(i);
  ASN1_BIT_STRING_free(usage);
  return bits;
}

std::string subject_key_id(X509* cert) {
  auto* ski = static_cast<ASN1_OCTET_STRING*>(
      X509_get_ext_d2i(cert, NID_subject_key_identifier, nullptr, nullptr));
  std::string out = ski ? asn1_bytes(ski) : "";
  ASN1_OCTET_STRING_free(ski);
  return out;
}

std::string spki_key_id(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(key, &der);
  std::string id = sha256_prefix(der, static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return id;
}

using AuthorityProfile = CertificateTest;

TEST_F(AuthorityProfile, MatchesTheTable) {
  auto path = ensure_ca();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, ca_path());
  x509::X509Ptr ca = load_cert(ca_path());
  ASSERT_TRUE(ca);

  expect_p256_ecdsa(ca.get());
  expect_serial_from_key(ca.get());
  expect_validity(ca.get());
  const std::vector<Rdn> want_subject = {{NID_commonName, "Brelvo Root CA", V_ASN1_UTF8STRING},
                                         {NID_organizationName, "Brelvo", V_ASN1_UTF8STRING}};
  EXPECT_EQ(rdns(X509_get_subject_name(ca.get())), want_subject);
  EXPECT_EQ(rdns(X509_get_issuer_name(ca.get())), want_subject);
  const std::vector<Ext> want_ext = {
      {NID_key_usage, true}, {NID_subject_key_identifier, false}, {NID_basic_constraints, true}};
  EXPECT_EQ(extensions(ca.get()), want_ext);
  EXPECT_EQ(key_usage_bits(ca.get()),
            (std::vector<int>{0, 5, 6}));  // digitalSignature, keyCertSign, cRLSign
  EXPECT_EQ(subject_key_id(ca.get()), spki_key_id(X509_get0_pubkey(ca.get())));
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(ca.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  EXPECT_NE(bc->ca, 0);
  EXPECT_EQ(bc->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(bc);
  EXPECT_EQ(X509_verify(ca.get(), X509_get0_pubkey(ca.get())), 1) << "self-signed";

  // The files: RFC 7468 PEM with 64-character lines; the key PKCS#8, 0600,
  // and the certificate's own key.
  const std::string cert_text = read_bytes(ca_path());
  EXPECT_TRUE(cert_text.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(cert_text.ends_with("-----END CERTIFICATE-----\n"));
  std::istringstream lines(cert_text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 64u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  const std::string key_text = read_bytes(key_path());
  EXPECT_TRUE(key_text.starts_with("-----BEGIN PRIVATE KEY-----\n")) << key_text;
  EXPECT_EQ(file_mode(key_path()), 0600u);
  auto key = x509::parse_private_key_pem(key_text);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(X509_check_private_key(ca.get(), key->get()), 1);

  // Both files present: nothing is read or rewritten.
  EXPECT_TRUE(ensure_ca().ok());
  EXPECT_EQ(read_bytes(ca_path()), cert_text);
  EXPECT_EQ(read_bytes(key_path()), key_text);
}

using LeafProfile = CertificateTest;

TEST_F(LeafProfile, MatchesTheTableAndVerifies) {
  struct Case {
    std::string host;
    int san_type;
    int ip_bytes;  // for iPAddress entries
  };
  const std::string long_host = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(56, 'd') + ".test";
  ASSERT_EQ(long_host.size(), 253u);
  const Case cases[] = {
      {"example.test", GEN_DNS, 0},   {"10.0.0.1", GEN_IPADD, 4}, {"::1", GEN_IPADD, 16},
      {"2001:db8::7", GEN_IPADD, 16}, {long_host, GEN_DNS, 0},
  };
  ASSERT_TRUE(ensure_ca().ok());
  x509::X509Ptr ca = load_cert(ca_path());
  ASSERT_TRUE(ca);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto issued = issue_server_certificate(c.host);
    ASSERT_TRUE(issued.ok()) << issued.error();
    ASSERT_EQ(issued->chain_der.size(), 1u) << "the authority is not part of the chain";
    x509::X509Ptr leaf = der_cert(issued->chain_der[0]);
    ASSERT_TRUE(leaf);

    expect_p256_ecdsa(leaf.get());
    expect_serial_from_key(leaf.get());
    expect_validity(leaf.get());
    EXPECT_EQ(rdns(X509_get_subject_name(leaf.get())),
              (std::vector<Rdn>{{NID_commonName, c.host, V_ASN1_UTF8STRING}}));
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(ca.get())), 0);
    const std::vector<Ext> want_ext = {{NID_authority_key_identifier, false},
                                       {NID_subject_alt_name, false},
                                       {NID_key_usage, true},
                                       {NID_ext_key_usage, false}};
    EXPECT_EQ(extensions(leaf.get()), want_ext);
    EXPECT_EQ(key_usage_bits(leaf.get()),
              (std::vector<int>{0, 2}));  // digitalSignature, keyEncipherment

    auto* aki = static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(leaf.get(), NID_authority_key_identifier, nullptr, nullptr));
    ASSERT_NE(aki, nullptr);
    ASSERT_NE(aki->keyid, nullptr);
    EXPECT_EQ(asn1_bytes(aki->keyid), subject_key_id(ca.get()));
    EXPECT_EQ(aki->issuer, nullptr);
    EXPECT_EQ(aki->serial, nullptr);
    AUTHORITY_KEYID_free(aki);

    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(leaf.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
    EXPECT_EQ(name->type, c.san_type);
    if (c.san_type == GEN_DNS) {
      EXPECT_EQ(asn1_bytes(name->d.dNSName), c.host);
    } else {
      EXPECT_EQ(ASN1_STRING_length(name->d.iPAddress), c.ip_bytes);
    }
    GENERAL_NAMES_free(names);

    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(leaf.get(), NID_ext_key_usage, nullptr, nullptr));
    ASSERT_NE(eku, nullptr);
    ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 1);
    EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);

    // The private key is PKCS#8 DER and belongs to the leaf.
    const auto* p = reinterpret_cast<const unsigned char*>(issued->private_key_der.data());
    PKCS8_PRIV_KEY_INFO* info =
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(issued->private_key_der.size()));
    ASSERT_NE(info, nullptr);
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(leaf.get(), key), 1);
    EVP_PKEY_free(key);

    // The verifier of the openssl program accepts it for that very name.
    const fs::path leaf_path = root() / "leaf.pem";
    write_bytes(leaf_path, cert_pem(leaf.get()));
    const bool is_ip = c.san_type == GEN_IPADD;
    auto verified =
        openssl({"verify", "-CAfile", ca_path().string(), is_ip ? "-verify_ip" : "-verify_hostname",
                 c.host, leaf_path.string()});
    EXPECT_TRUE(verified.success()) << verified.stdout_bytes << verified.stderr_bytes;
    EXPECT_EQ(verified.stdout_bytes, leaf_path.string() + ": OK\n");
  }
}

TEST_F(LeafProfile, EveryCallMakesANewKeyAndSerial) {
  auto first = issue_server_certificate("example.test");
  auto second = issue_server_certificate("example.test");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first->private_key_der, second->private_key_der);
  x509::X509Ptr a = der_cert(first->chain_der[0]);
  x509::X509Ptr b = der_cert(second->chain_der[0]);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(a.get()), X509_get0_serialNumber(b.get())), 0);
  // The objects handed to the TLS server are the very leaf and its key.
  ASSERT_NE(first->leaf, nullptr);
  ASSERT_NE(first->private_key, nullptr);
  EXPECT_EQ(X509_cmp(first->leaf.get(), a.get()), 0);
  EXPECT_EQ(X509_check_private_key(first->leaf.get(), first->private_key.get()), 1);
}

// The DER of a certificate's tbsCertificate: everything but the signature.
std::string tbs_der(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_re_X509_tbs(cert, &der);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n))
                          : std::string();
  OPENSSL_free(der);
  return out;
}

TEST_F(LeafProfile, IssuedLeavesAreTheProfileBuiltInFullAndVerify) {
  // Leaves come from parts prepared once per authority and a signing
  // context prepared once per thread. Each must carry byte for byte what
  // the profile built from scratch for its key and host carries, and verify
  // against the authority, on any thread and after the authority changed.
  const char* hosts[] = {"example.test", "10.0.0.1", "::1"};
  auto check_leaves = [&](const char* what) {
    SCOPED_TRACE(what);
    x509::X509Ptr ca = load_cert(ca_path());
    auto ca_key = x509::parse_private_key_pem(read_bytes(key_path()));
    ASSERT_TRUE(ca && ca_key.ok());
    auto check = [&](const std::string& host, std::string& failure) {
      auto issued = issue_server_certificate(host);
      if (!issued.ok()) return void(failure = issued.error());
      x509::X509Ptr leaf = der_cert(issued->chain_der[0]);
      auto reference = x509::make_leaf_template(host, ca.get(), ca_key->get());
      if (!leaf || !reference.ok()) return void(failure = "no leaf or reference");
      if (!x509::set_subject_key(reference->get(), issued->private_key.get()).ok() ||
          !x509::sign(reference->get(), ca_key->get()).ok())
        return void(failure = "reference key or signature");
      if (tbs_der(leaf.get()).empty() || tbs_der(leaf.get()) != tbs_der(reference->get()))
        return void(failure = host + ": the leaf differs from the profile built in full");
      if (X509_verify(leaf.get(), X509_get0_pubkey(ca.get())) != 1)
        return void(failure = host + ": the leaf does not verify against the authority");
    };
    for (const char* host : hosts) {
      for (int round = 0; round < 2; ++round) {  // the second from the prepared context
        std::string failure;
        check(host, failure);
        EXPECT_EQ(failure, "") << host;
      }
    }
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20 && failures[t].empty(); ++i) check(hosts[i % 3], failures[t]);
      });
    for (auto& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  };
  ASSERT_TRUE(ensure_ca().ok());
  check_leaves("first authority");
  ASSERT_TRUE(reset().ok());
  set_settle_clock_ahead(std::chrono::seconds(10));  // the new files count as settled
  check_leaves("after a reset");
  set_settle_clock_ahead(std::chrono::seconds(0));
}

}  // namespace
}  // namespace brelvo::certificate::testing
