#pragma once
// Leaf issuance for one authority, prepared once: the parts every leaf of
// that authority shares (version, validity, issuer name, and the
// authorityKeyIdentifier, keyUsage and extendedKeyUsage extensions) and,
// per thread, the authority's signing context, so that a leaf costs its own
// key, its names and one signature. The leaves are the bytes that
// x509::make_leaf_template, x509::set_subject_key and x509::sign give.
// All calls are thread-safe.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "certificate/x509.h"

namespace brelvo::certificate::x509 {

class LeafIssuer {
 public:
  // Prepares the leaves of the authority `ca_certificate` with `ca_key`
  // (both kept). Fails only when the library cannot make the shared parts.
  static Result<std::shared_ptr<const LeafIssuer>> make(std::shared_ptr<X509> ca_certificate,
                                                        std::shared_ptr<EVP_PKEY> ca_key);

  // The leaf profile without the key and the signature (as
  // make_leaf_template). Fails for a host that is neither an IP address nor
  // plain ASCII.
  Result<X509Ptr> leaf(const std::string& host) const;

  // Signs `leaf` with the authority's key, as x509::sign does, from a
  // signing context this thread prepared for this authority once.
  Result<> sign(X509* leaf) const;

 private:
  LeafIssuer() = default;

  X509Ptr shared_;  // version, validity, issuer, and the three shared extensions in order
  std::shared_ptr<X509> ca_certificate_;
  std::shared_ptr<EVP_PKEY> ca_key_;
  std::uint64_t id_ = 0;  // tells this issuer's per-thread contexts from another's
};

}  // namespace brelvo::certificate::x509
