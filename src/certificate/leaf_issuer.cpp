#include "certificate/leaf_issuer.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace brelvo::certificate::x509 {
namespace {

std::atomic<std::uint64_t> next_issuer_id{1};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// This thread's signing context for the issuer last used on it: the digest
// and the key's signature operation set up once, copied for each leaf.
struct ThreadSigner {
  std::uint64_t issuer = 0;
  MdCtxPtr prepared;
};

Error issue_failure(std::string_view fallback) { return Error{openssl_error(fallback)}; }

}  // namespace

Result<std::shared_ptr<const LeafIssuer>> LeafIssuer::make(std::shared_ptr<X509> ca_certificate,
                                                           std::shared_ptr<EVP_PKEY> ca_key) {
  auto shared = make_leaf_shared_parts(ca_certificate.get(), ca_key.get());
  if (!shared) return Error{shared.error()};
  std::shared_ptr<LeafIssuer> issuer(new LeafIssuer);
  issuer->shared_ = std::move(shared).value();
  issuer->ca_certificate_ = std::move(ca_certificate);
  issuer->ca_key_ = std::move(ca_key);
  issuer->id_ = next_issuer_id.fetch_add(1, std::memory_order_relaxed);
  return std::shared_ptr<const LeafIssuer>(std::move(issuer));
}

Result<X509Ptr> LeafIssuer::leaf(const std::string& host) const {
  ERR_clear_error();
  X509* shared = shared_.get();
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_get_version(shared)) != 1 ||
      X509_set1_notBefore(cert.get(), X509_get0_notBefore(shared)) != 1 ||
      X509_set1_notAfter(cert.get(), X509_get0_notAfter(shared)) != 1 ||
      X509_set_issuer_name(cert.get(), X509_get_issuer_name(shared)) != 1)
    return issue_failure("out of memory");
  for (int i = 0; i < X509_get_ext_count(shared); ++i)
    if (X509_add_ext(cert.get(), X509_get_ext(shared, i), -1) != 1)
      return issue_failure("cannot add an extension");
  if (auto r = add_leaf_names(cert.get(), host); !r) return Error{r.error()};
  return cert;
}

Result<> LeafIssuer::sign(X509* leaf) const {
  // Keys whose algorithm fixes its own digest (Ed25519, Ed448) go the plain way.
  if (EVP_PKEY_is_a(ca_key_.get(), "ED25519") || EVP_PKEY_is_a(ca_key_.get(), "ED448"))
    return x509::sign(leaf, ca_key_.get());
  ERR_clear_error();
  thread_local ThreadSigner signer;
  if (signer.issuer != id_ || !signer.prepared) {
    signer.issuer = 0;
    signer.prepared.reset(EVP_MD_CTX_new());
    if (!signer.prepared || EVP_DigestSignInit(signer.prepared.get(), nullptr, sha256_digest(),
                                               nullptr, ca_key_.get()) != 1) {
      signer.prepared.reset();
      return issue_failure("signing failed");
    }
    signer.issuer = id_;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), signer.prepared.get()) != 1)
    return issue_failure("signing failed");
  if (X509_sign_ctx(leaf, ctx.get()) <= 0) return issue_failure("signing failed");
  return {};
}

}  // namespace brelvo::certificate::x509
