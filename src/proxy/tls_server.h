#pragma once
// The TLS server side of one intercepted tunnel.
#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "certificate/certificate.h"
#include "model/result.h"

namespace brelvo::proxy {

// A new server configuration for one tunnel: the TLS library's default
// protocol versions and cipher suites, no client authentication, the leaf as
// the whole chain with its key, and no ALPN protocols (no protocol is
// negotiated, so the client speaks HTTP/1.1). Nothing is cached between
// tunnels. Fails with "TLS server config: {the TLS library's reason}".
Result<std::shared_ptr<boost::asio::ssl::context>> tls_server_context(
    const certificate::ServerCertificate& certificate);

}  // namespace brelvo::proxy
