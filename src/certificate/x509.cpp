#include "certificate/x509.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>

#include "certificate/certificate.h"

namespace brelvo::certificate::x509 {
namespace {

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using OctetStringPtr =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using BitStringPtr =
    std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using AuthorityKeyIdPtr =
    std::unique_ptr<AUTHORITY_KEYID, Deleter<AUTHORITY_KEYID, AUTHORITY_KEYID_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

struct EkuFree {
  void operator()(EXTENDED_KEY_USAGE* p) const { sk_ASN1_OBJECT_pop_free(p, ASN1_OBJECT_free); }
};
using EkuPtr = std::unique_ptr<EXTENDED_KEY_USAGE, EkuFree>;

constexpr char kNotBefore[] = "750101000000Z";   // 1975-01-01, UTCTime
constexpr char kNotAfter[] = "40960101000000Z";  // 4096-01-01, GeneralizedTime
constexpr std::size_t kIdentifierBytes = 20;

Error failure(std::string_view fallback) { return Error{openssl_error(fallback)}; }

Result<std::array<unsigned char, 32>> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, sha256_digest(), nullptr) != 1)
    return failure("SHA-256 failed");
  return digest;
}

// The DER SubjectPublicKeyInfo of `key`.
Result<std::string> spki_der(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key, &der);
  if (size <= 0) return failure("cannot encode the public key");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

// The first 20 bytes of the SHA-256 digest of the DER SubjectPublicKeyInfo.
Result<std::string> key_identifier(EVP_PKEY* key) {
  auto der = spki_der(key);
  if (!der) return Error{der.error()};
  auto digest = sha256(*der);
  if (!digest) return Error{digest.error()};
  return std::string(reinterpret_cast<const char*>(digest->data()), kIdentifierBytes);
}

Result<OctetStringPtr> octet_string(std::string_view bytes) {
  OctetStringPtr s(ASN1_OCTET_STRING_new());
  if (!s || ASN1_OCTET_STRING_set(s.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size())) != 1)
    return failure("out of memory");
  return s;
}

Result<> set_validity(X509* cert) {
  Asn1TimePtr not_before(ASN1_TIME_new());
  Asn1TimePtr not_after(ASN1_TIME_new());
  if (!not_before || !not_after || ASN1_UTCTIME_set_string(not_before.get(), kNotBefore) != 1 ||
      ASN1_GENERALIZEDTIME_set_string(not_after.get(), kNotAfter) != 1 ||
      X509_set1_notBefore(cert, not_before.get()) != 1 ||
      X509_set1_notAfter(cert, not_after.get()) != 1)
    return failure("cannot set the validity");
  return {};
}

// Appends one RDN holding `value` as a UTF8String. The entry is added by its
// string type rather than as multi-byte input, so OpenSSL's length bounds for
// the attribute (64 for a common name) do not apply: a 253-character host
// name is a valid CN here.
Result<> add_utf8_entry(X509_NAME* name, int nid, std::string_view value) {
  if (X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1)
    return failure("cannot set the subject name");
  return {};
}

Result<> add_key_usage(X509* cert, std::initializer_list<int> bits) {
  BitStringPtr usage(ASN1_BIT_STRING_new());
  if (!usage) return failure("out of memory");
  for (int bit : bits)
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1)
      return failure("cannot set the key usage");
  if (X509_add1_ext_i2d(cert, NID_key_usage, usage.get(), 1, X509V3_ADD_DEFAULT) != 1)
    return failure("cannot add the key usage");
  return {};
}

// The issuer's key identifier: its subjectKeyIdentifier, or derived from
// its key when the certificate has none.
Result<std::string> issuer_key_identifier(X509* ca_certificate, EVP_PKEY* ca_key) {
  int critical = 0;
  auto* ski = static_cast<ASN1_OCTET_STRING*>(
      X509_get_ext_d2i(ca_certificate, NID_subject_key_identifier, &critical, nullptr));
  if (ski) {
    std::string id(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                   static_cast<std::size_t>(ASN1_STRING_length(ski)));
    ASN1_OCTET_STRING_free(ski);
    return id;
  }
  ERR_clear_error();
  return key_identifier(ca_key);
}

// Adds the subjectAltName extension for `host` at extension index `at`.
Result<> add_subject_alt_name(X509* cert, const std::string& host, int at) {
  GeneralNamesPtr names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (!names || !name) {
    GENERAL_NAME_free(name);
    return failure("out of memory");
  }
  sk_GENERAL_NAME_push(names.get(), name);
  unsigned char ip[16];
  int ip_size = 0;
  if (inet_pton(AF_INET, host.c_str(), ip) == 1)
    ip_size = 4;
  else if (inet_pton(AF_INET6, host.c_str(), ip) == 1)
    ip_size = 16;
  if (ip_size > 0 && host.find('\0') == std::string::npos) {
    auto octets = octet_string(std::string_view(reinterpret_cast<const char*>(ip), ip_size));
    if (!octets) return Error{octets.error()};
    GENERAL_NAME_set0_value(name, GEN_IPADD, octets->release());
  } else {
    for (unsigned char c : host)
      if (c >= 0x80)
        return Error{"\"" + host + "\" is neither an IP address nor an ASCII host name"};
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (!dns || ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      return failure("out of memory");
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, dns);
  }
  X509_EXTENSION* extension = X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get());
  const bool added = extension && X509_add_ext(cert, extension, at) == 1;
  X509_EXTENSION_free(extension);
  if (!added) return failure("cannot add the subject alternative name");
  return {};
}

Result<std::string> read_bio(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size < 0) return failure("cannot read the encoded data");
  return std::string(data, static_cast<std::size_t>(size));
}

BioPtr memory_bio() { return BioPtr(BIO_new(BIO_s_mem())); }

BioPtr input_bio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

int refuse_password(char*, int, int, void*) { return -1; }

}  // namespace

const EVP_MD* sha256_digest() {
  struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  thread_local const std::unique_ptr<EVP_MD, MdFree> fetched(
      EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return fetched ? fetched.get() : EVP_sha256();
}

std::string openssl_error(std::string_view fallback) {
  // The oldest entry is the root cause; later ones only wrap it.
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return std::string(fallback);
  if (const char* reason = ERR_reason_error_string(first)) return reason;
  char buffer[256];
  ERR_error_string_n(first, buffer, sizeof buffer);
  return buffer;
}

namespace {

// The serial rule, over the raw key bytes already in the certificate's
// SubjectPublicKeyInfo.
Result<> set_serial_from_public_key(X509* cert) {
  const ASN1_BIT_STRING* raw = X509_get0_pubkey_bitstr(cert);
  if (!raw) return failure("cannot read the public key");
  auto digest = sha256(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(raw)),
                                        static_cast<std::size_t>(ASN1_STRING_length(raw))));
  if (!digest) return Error{digest.error()};
  (*digest)[0] &= 0x7f;  // a positive INTEGER without a leading zero byte
  BignumPtr number(BN_bin2bn(digest->data(), kIdentifierBytes, nullptr));
  if (!number) return failure("out of memory");
  Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
  if (!serial || X509_set_serialNumber(cert, serial.get()) != 1)
    return failure("cannot set the serial number");
  return {};
}

}  // namespace

Result<> set_subject_key(X509* cert, EVP_PKEY* key) {
  ERR_clear_error();
  if (X509_set_pubkey(cert, key) != 1) return failure("cannot set the public key");
  return set_serial_from_public_key(cert);
}

Result<> sign(X509* cert, EVP_PKEY* key) {
  // Keys whose algorithm fixes its own digest (Ed25519, Ed448) take none.
  const EVP_MD* digest =
      EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448") ? nullptr : sha256_digest();
  if (X509_sign(cert, key, digest) <= 0) return failure("signing failed");
  return {};
}

Result<X509Ptr> make_authority_certificate(EVP_PKEY* key) {
  ERR_clear_error();
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return failure("out of memory");
  if (X509_set_pubkey(cert.get(), key) != 1) return failure("cannot set the public key");
  if (auto r = set_serial_from_public_key(cert.get()); !r) return Error{r.error()};
  if (auto r = set_validity(cert.get()); !r) return Error{r.error()};
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (auto r = add_utf8_entry(subject, NID_commonName, kCommonName); !r) return Error{r.error()};
  if (auto r = add_utf8_entry(subject, NID_organizationName, "Brelvo"); !r) return Error{r.error()};
  if (X509_set_issuer_name(cert.get(), subject) != 1) return failure("cannot set the issuer name");

  // digitalSignature (0), keyCertSign (5), cRLSign (6).
  if (auto r = add_key_usage(cert.get(), {0, 5, 6}); !r) return Error{r.error()};
  auto id = key_identifier(key);
  if (!id) return Error{id.error()};
  auto ski = octet_string(*id);
  if (!ski) return Error{ski.error()};
  if (X509_add1_ext_i2d(cert.get(), NID_subject_key_identifier, ski->get(), 0,
                        X509V3_ADD_DEFAULT) != 1)
    return failure("cannot add the subject key identifier");
  BasicConstraintsPtr constraints(BASIC_CONSTRAINTS_new());
  if (!constraints) return failure("out of memory");
  constraints->ca = 0xFF;  // DER TRUE; no path length
  if (X509_add1_ext_i2d(cert.get(), NID_basic_constraints, constraints.get(), 1,
                        X509V3_ADD_DEFAULT) != 1)
    return failure("cannot add the basic constraints");

  if (auto r = sign(cert.get(), key); !r) return Error{r.error()};
  return cert;
}

Result<> check_issuer(X509* ca_certificate, EVP_PKEY* ca_key) {
  ERR_clear_error();
  if (X509_check_private_key(ca_certificate, ca_key) != 1) {
    ERR_clear_error();
    return Error{"the private key does not belong to the certificate"};
  }
  return {};
}

Result<X509Ptr> make_leaf_shared_parts(X509* ca_certificate, EVP_PKEY* ca_key) {
  ERR_clear_error();
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return failure("out of memory");
  if (auto r = set_validity(cert.get()); !r) return Error{r.error()};
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_certificate)) != 1)
    return failure("cannot set the issuer name");

  auto id = issuer_key_identifier(ca_certificate, ca_key);
  if (!id) return Error{id.error()};
  AuthorityKeyIdPtr aki(AUTHORITY_KEYID_new());
  if (!aki) return failure("out of memory");
  auto keyid = octet_string(*id);
  if (!keyid) return Error{keyid.error()};
  aki->keyid = keyid->release();
  if (X509_add1_ext_i2d(cert.get(), NID_authority_key_identifier, aki.get(), 0,
                        X509V3_ADD_DEFAULT) != 1)
    return failure("cannot add the authority key identifier");

  // (The subjectAltName goes between these: see add_leaf_names.)
  // digitalSignature (0), keyEncipherment (2).
  if (auto r = add_key_usage(cert.get(), {0, 2}); !r) return Error{r.error()};
  EkuPtr usage(sk_ASN1_OBJECT_new_null());
  if (!usage || sk_ASN1_OBJECT_push(usage.get(), OBJ_nid2obj(NID_server_auth)) <= 0)
    return failure("out of memory");
  if (X509_add1_ext_i2d(cert.get(), NID_ext_key_usage, usage.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return failure("cannot add the extended key usage");
  return cert;
}

Result<> add_leaf_names(X509* leaf, const std::string& host) {
  ERR_clear_error();
  if (auto r = add_utf8_entry(X509_get_subject_name(leaf), NID_commonName, host); !r)
    return Error{r.error()};
  // Right after the authorityKeyIdentifier.
  return add_subject_alt_name(leaf, host, 1);
}

Result<X509Ptr> make_leaf_template(const std::string& host, X509* ca_certificate,
                                   EVP_PKEY* ca_key) {
  auto cert = make_leaf_shared_parts(ca_certificate, ca_key);
  if (!cert) return cert;
  if (auto r = add_leaf_names(cert->get(), host); !r) return Error{r.error()};
  return cert;
}

Result<std::string> certificate_pem(X509* cert) {
  BioPtr bio = memory_bio();
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
    return failure("cannot encode the certificate");
  return read_bio(bio.get());
}

Result<std::string> certificate_der(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return failure("cannot encode the certificate");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

Result<std::string> private_key_pkcs8_pem(EVP_PKEY* key) {
  BioPtr bio = memory_bio();
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return failure("cannot encode the private key");
  return read_bio(bio.get());
}

Result<std::string> private_key_pkcs8_der(EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>> info(
      EVP_PKEY2PKCS8(key));
  if (!info) return failure("cannot encode the private key");
  unsigned char* der = nullptr;
  const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (size <= 0) return failure("cannot encode the private key");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_clear_free(der, static_cast<std::size_t>(size));
  return out;
}

Result<X509Ptr> parse_certificate_pem(std::string_view pem) {
  ERR_clear_error();
  BioPtr bio = input_bio(pem);
  if (!bio) return failure("out of memory");
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, refuse_password, nullptr));
  if (!cert) return failure("no certificate found");
  ERR_clear_error();
  return cert;
}

Result<PkeyPtr> parse_private_key_pem(std::string_view pem) {
  ERR_clear_error();
  // A PKCS#8 block is decoded knowing its key type, which spares OpenSSL
  // 3.0 trying every decoder it has; anything else takes the generic way.
  if (BioPtr bio = input_bio(pem)) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>
        info(PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, refuse_password, nullptr));
    const ASN1_OBJECT* algorithm = nullptr;
    if (info && PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) == 1) {
      const int type = EVP_PKEY_type(OBJ_obj2nid(algorithm));
      unsigned char* der = nullptr;
      const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
      if (type != NID_undef && size > 0) {
        const unsigned char* p = der;
        PkeyPtr key(d2i_PrivateKey(type, nullptr, &p, size));
        OPENSSL_clear_free(der, static_cast<std::size_t>(size));
        if (key) {
          ERR_clear_error();
          return key;
        }
      } else if (der) {
        OPENSSL_clear_free(der, static_cast<std::size_t>(size));
      }
    }
  }
  ERR_clear_error();
  BioPtr bio = input_bio(pem);
  if (!bio) return failure("out of memory");
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_password, nullptr));
  if (!key) return failure("no private key found");
  ERR_clear_error();
  return key;
}

Result<std::vector<X509Ptr>> parse_certificates_pem(std::string_view pem) {
  std::vector<X509Ptr> out;
  constexpr std::string_view kBeginCert = "-----BEGIN CERTIFICATE-----";
  for (std::size_t at = pem.find(kBeginCert); at != std::string_view::npos;
       at = pem.find(kBeginCert, at + kBeginCert.size())) {
    auto cert = parse_certificate_pem(pem.substr(at));
    if (!cert) return Error{cert.error()};
    out.push_back(std::move(cert).value());
  }
  return out;
}

Result<X509Ptr> parse_certificate_pem_or_der(std::string_view bytes) {
  if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos)
    return parse_certificate_pem(bytes);
  ERR_clear_error();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  X509Ptr cert(d2i_X509(nullptr, &data, static_cast<long>(bytes.size())));
  if (!cert) return failure("not a certificate");
  return cert;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  if (!digest) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : *digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string subject_common_name(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int size = ASN1_STRING_to_UTF8(&utf8, data);
  if (size < 0) {
    ERR_clear_error();
    return "";
  }
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace brelvo::certificate::x509
