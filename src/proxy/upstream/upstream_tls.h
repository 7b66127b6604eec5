#pragma once
// The client-side TLS configuration of every upstream connection: peers are
// verified against the platform trust store (OpenSSL's default locations,
// which honour SSL_CERT_FILE and SSL_CERT_DIR), no client certificate is
// offered and no ALPN protocol either, so a server cannot pick HTTP/2.
//
// The trust store is loaded once into a shared configuration (one per TLS
// library context, see crypto_context.h) and loaded anew
// whenever its sources change: SSL_CERT_FILE or SSL_CERT_DIR is set, unset
// or pointed elsewhere, or the certificate file or one of the certificate
// directories is replaced or modified (inode, size or modification time).
// A connection therefore always verifies against the store as it stands when
// the connection begins, as if the store were read for every connection.
#include <memory>

#include <boost/asio/ssl/context.hpp>

namespace brelvo::proxy {

// The configuration for a new upstream TLS connection. Safe from any thread;
// the returned context may be shared by any number of connections at once.
// Certificates that cannot be loaded are skipped and loader errors are
// ignored: an empty store makes every verification fail later.
std::shared_ptr<boost::asio::ssl::context> upstream_tls_context();

}  // namespace brelvo::proxy
