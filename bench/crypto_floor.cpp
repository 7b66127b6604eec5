// The cryptographic floor of one intercepted tunnel with one request: the
// CPU time the proxy's side of the work cannot go below, measured on this
// machine with this OpenSSL. Per tunnel the proxy
//   - answers the client's TLS 1.3 handshake as the server, with an ECDSA
//     P-256 leaf made for the tunnel (X25519 key exchange, one signature);
//   - makes a TLS 1.3 handshake as the client toward the upstream, verifying
//     its P-256 chain (X25519, two ECDSA verifications);
//   - makes the leaf: one P-256 key and one ECDSA signature by the authority.
// Both peers run in this thread over memory BIOs; only the proxy's side of
// each handshake is timed, by this thread's CPU clock. Prints one JSON line
// with the mean CPU time of each part in milliseconds, and the key-exchange
// group each handshake negotiated: the library's configuration (openssl.cnf)
// can prefer another group than its built-in default X25519, and a P-384
// exchange costs many times an X25519 one.
//   crypto_floor [--iterations N]
// The proxy's work runs in the functions named floor_proxy_*, so that
// `valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect='floor_proxy_*'` counts its instructions alone.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The proxy's side of one handshake step.
extern "C" __attribute__((noinline)) int floor_proxy_handshake_step(SSL* ssl) {
  return SSL_do_handshake(ssl);
}

// The leaf: a P-256 key...
extern "C" __attribute__((noinline)) EVP_PKEY* floor_proxy_leaf_key() {
  return EVP_EC_gen("P-256");
}

// ...and the authority's signature over it.
extern "C" __attribute__((noinline)) int floor_proxy_sign(X509* leaf, EVP_PKEY* ca_key) {
  return X509_sign(leaf, ca_key, EVP_sha256());
}

namespace {

double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "crypto_floor: %s failed\n", what);
  std::exit(1);
}

EVP_PKEY* p256_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fail("key generation");
  return key;
}

// A certificate for `name` with `key`'s public key, signed by `issuer_key`
// (self-signed when `issuer` is null).
X509* certificate(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  const char* extensions[][2] = {
      {"basicConstraints", ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
      {"subjectAltName", ca ? nullptr : "DNS:localhost"},
  };
  for (const auto& [ext_name, value] : extensions) {
    if (!value) continue;
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, ext_name, value);
    if (!ext) fail("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert, issuer_key, EVP_sha256()) <= 0) fail("signature");
  return cert;
}

// The key-exchange group `ssl` negotiated, by name.
std::string group_of(SSL* ssl) {
  const int id = static_cast<int>(SSL_get_negotiated_group(ssl));
  const char* name = id > 0 ? SSL_group_to_name(ssl, id) : nullptr;
  return name ? name : "unknown";
}

// One handshake between `client` and `server` over a memory BIO pair; the
// CPU time spent in `timed`'s calls is added to `spent`.
void handshake(SSL* client, SSL* server, SSL* timed, double& spent) {
  BIO* a = nullptr;
  BIO* b = nullptr;
  if (BIO_new_bio_pair(&a, 0, &b, 0) != 1) fail("BIO pair");
  SSL_set_bio(client, a, a);
  SSL_set_bio(server, b, b);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  bool client_done = false, server_done = false;
  for (int turns = 0; !(client_done && server_done); ++turns) {
    if (turns > 100) fail("handshake");
    for (SSL* ssl : {client, server}) {
      bool& done = ssl == client ? client_done : server_done;
      if (done) continue;
      const double start = ssl == timed ? thread_cpu_ms() : 0;
      const int r = ssl == timed ? floor_proxy_handshake_step(ssl) : SSL_do_handshake(ssl);
      if (ssl == timed) spent += thread_cpu_ms() - start;
      if (r == 1) {
        done = true;
      } else if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
        fail("handshake step");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atoi(argv[i + 1]);
  }
  if (iterations <= 0) iterations = 1;

  // The authority, and the upstream's own chain (its root trusted by the
  // proxy's client side).
  EVP_PKEY* ca_key = p256_key();
  X509* ca = certificate("floor CA", ca_key, nullptr, ca_key, true);
  EVP_PKEY* upstream_key = p256_key();
  X509* upstream_cert = certificate("localhost", upstream_key, ca, ca_key, false);

  SSL_CTX* to_client = SSL_CTX_new(TLS_server_method());  // the proxy toward its client
  SSL_CTX_set_options(to_client, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(to_client, 0);
  SSL_CTX* client_side = SSL_CTX_new(TLS_client_method());  // the client of the proxy
  SSL_CTX* to_upstream = SSL_CTX_new(TLS_client_method());  // the proxy toward the upstream
  X509_STORE_add_cert(SSL_CTX_get_cert_store(to_upstream), ca);
  SSL_CTX_set_verify(to_upstream, SSL_VERIFY_PEER, nullptr);
  SSL_CTX* upstream = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_num_tickets(upstream, 0);
  if (SSL_CTX_use_certificate(upstream, upstream_cert) != 1 ||
      SSL_CTX_use_PrivateKey(upstream, upstream_key) != 1)
    fail("upstream certificate");

  double keygen = 0, sign = 0, server_side = 0, client_part = 0;
  std::string server_group, client_group;  // of the proxy's two handshakes
  for (int i = 0; i < iterations; ++i) {
    // The leaf: a key and the authority's signature.
    double start = thread_cpu_ms();
    EVP_PKEY* leaf_key = floor_proxy_leaf_key();
    if (!leaf_key) fail("key generation");
    keygen += thread_cpu_ms() - start;
    X509* leaf = X509_new();
    X509_set_version(leaf, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(leaf), i + 2);
    X509_gmtime_adj(X509_getm_notBefore(leaf), -3600);
    X509_gmtime_adj(X509_getm_notAfter(leaf), 86400);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca));
    X509_set_subject_name(leaf, X509_get_subject_name(upstream_cert));
    X509_set_pubkey(leaf, leaf_key);
    start = thread_cpu_ms();
    if (floor_proxy_sign(leaf, ca_key) <= 0) fail("leaf signature");
    sign += thread_cpu_ms() - start;

    // The client's handshake, answered by the proxy with the leaf.
    SSL* client = SSL_new(client_side);
    start = thread_cpu_ms();
    SSL* proxy_server = SSL_new(to_client);
    SSL_use_certificate(proxy_server, leaf);
    SSL_use_PrivateKey(proxy_server, leaf_key);
    server_side += thread_cpu_ms() - start;
    handshake(client, proxy_server, proxy_server, server_side);
    server_group = group_of(client);
    start = thread_cpu_ms();
    SSL_free(proxy_server);
    server_side += thread_cpu_ms() - start;
    SSL_free(client);

    // The proxy's handshake toward the upstream, verifying its chain.
    start = thread_cpu_ms();
    SSL* proxy_client = SSL_new(to_upstream);
    SSL_set_tlsext_host_name(proxy_client, "localhost");
    SSL_set1_host(proxy_client, "localhost");
    client_part += thread_cpu_ms() - start;
    SSL* server = SSL_new(upstream);
    handshake(proxy_client, server, proxy_client, client_part);
    if (SSL_get_verify_result(proxy_client) != X509_V_OK) fail("upstream verification");
    client_group = group_of(proxy_client);
    start = thread_cpu_ms();
    SSL_free(proxy_client);
    client_part += thread_cpu_ms() - start;
    SSL_free(server);

    X509_free(leaf);
    EVP_PKEY_free(leaf_key);
  }
  const double n = iterations;
  std::printf(
      "{\"iterations\":%d,\"floor_ms\":%.4f,\"server_handshake_ms\":%.4f,"
      "\"client_handshake_ms\":%.4f,\"p256_keygen_ms\":%.4f,\"p256_sign_ms\":%.4f,"
      "\"server_group\":\"%s\",\"client_group\":\"%s\"}\n",
      iterations, (keygen + sign + server_side + client_part) / n, server_side / n, client_part / n,
      keygen / n, sign / n, server_group.c_str(), client_group.c_str());
  SSL_CTX_free(to_client);
  SSL_CTX_free(client_side);
  SSL_CTX_free(to_upstream);
  SSL_CTX_free(upstream);
  X509_free(upstream_cert);
  X509_free(ca);
  EVP_PKEY_free(upstream_key);
  EVP_PKEY_free(ca_key);
  return 0;
}
