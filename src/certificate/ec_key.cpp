// P-256 key generation through the EC_KEY interface, which OpenSSL 3
// deprecates but keeps. A key made this way carries the library's built-in
// methods, so putting it in a certificate, encoding it and handing the
// certificate to a TLS session need none of the provider encoders and
// decoders that OpenSSL 3.0 looks up under global locks on every use.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "certificate/x509.h"

namespace brelvo::certificate::x509 {

namespace {

struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};

// The curve, made once per thread: a copy of it costs a fraction of making
// it from its parameters again.
const EC_GROUP* p256_group() {
  thread_local const std::unique_ptr<EC_GROUP, GroupFree> group(
      EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return group.get();
}

}  // namespace

Result<PkeyPtr> generate_p256_key() {
  ERR_clear_error();
  const EC_GROUP* group = p256_group();
  EC_KEY* ec = group ? EC_KEY_new() : nullptr;
  if (!ec || EC_KEY_set_group(ec, group) != 1 || EC_KEY_generate_key(ec) != 1) {
    EC_KEY_free(ec);
    return Error{openssl_error("EC key generation failed")};
  }
  // Named-curve parameters, as keys made the newer way have.
  EC_KEY_set_asn1_flag(ec, OPENSSL_EC_NAMED_CURVE);
  PkeyPtr key(EVP_PKEY_new());
  if (!key || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return Error{openssl_error("EC key generation failed")};
  }
  return key;
}

}  // namespace brelvo::certificate::x509
