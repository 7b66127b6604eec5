// CONNECT tunnels through the engine: the CONNECT reply, intercepted TLS with
// several requests per tunnel, handshake and upstream verification failures,
// and passthrough relays.
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "certificate/certificate.h"
#include "certificate/x509.h"
#include "end_to_end/engine_support.h"
#include "proxy/connection/connection.h"
#include "proxy/exchange/texts.h"
#include "support/files.h"
#include "support/settle_clock.h"

namespace brelvo::engine_test {
namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class EngineTunnel : public EngineFixture {
 protected:
  std::string https_url(const Upstream& upstream, std::string_view path = "/") {
    return "https://localhost:" + std::to_string(upstream.port()) + std::string(path);
  }
  void passthrough(std::vector<std::string> hosts) {
    auto set = store().set_passthrough(true, std::move(hosts));
    ASSERT_TRUE(set.ok()) << set.error();
  }
};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Writes `request` into the TLS session, then reads until `expected` bytes
// have come or the session ends; returns what was read.
std::string tls_exchange(SSL* tls, std::string_view request, std::size_t expected) {
  EXPECT_EQ(SSL_write(tls, request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  std::string answer;
  char buffer[4096];
  while (answer.size() < expected) {
    const int n = SSL_read(tls, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

TEST_F(EngineTunnel, ConnectReplyIsExactAndAFailedHandshakeIsRecorded) {
  RawClient client(proxy_port());
  client.send("CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n");
  EXPECT_EQ(client.read_exactly(proxy::kConnectReply.size()), proxy::kConnectReply);
  EXPECT_EQ(proxy::kConnectReply.size(), 60u);
  client.shutdown_write();  // no TLS at all
  EXPECT_EQ(client.read_until_close(), "");
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].method, "CONNECT");
  EXPECT_EQ(stored[0].path, "localhost:443");
  ASSERT_TRUE(stored[0].error.has_value());
  EXPECT_EQ(stored[0].error->rfind("tls-handshake-failed: ", 0), 0u) << *stored[0].error;
  EXPECT_EQ(stored[0].client_sni, std::nullopt);
}

TEST_F(EngineTunnel, RequestsInOneTunnelAreFlowsOfOneConnection) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  const auto out = curl({"--cacert", proxy_ca(), https_url(upstream, "/1"),
                         https_url(upstream, "/2"), https_url(upstream, "/3?q=1")});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "okokok");
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  EXPECT_EQ(upstream.connections(), 3u);  // one upstream connection per request
  EXPECT_EQ(
      upstream.request(2).rfind(
          "GET /3?q=1 HTTP/1.1\r\nHost: localhost:" + std::to_string(upstream.port()) + "\r\n", 0),
      0u);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 3u);
  for (const model::Flow& flow : stored) {
    EXPECT_EQ(flow.scheme, "https");
    EXPECT_EQ(flow.host, "localhost");
    EXPECT_EQ(flow.status, 200);
    EXPECT_EQ(flow.connection_id, stored[0].connection_id);
    EXPECT_EQ(flow.client_sni, std::nullopt);
    EXPECT_TRUE(flow.client_alpn.empty());
    ASSERT_TRUE(flow.timing.has_value());
    EXPECT_TRUE(flow.timing->tls_ms.has_value());
  }
  EXPECT_NE(stored[0].id, stored[1].id);
  EXPECT_EQ(stored[2].path, "/3?q=1");
}

// An intercepted tunnel opened by a raw client: the CONNECT, its reply, and
// a TLS session inside (the proxy's certificate is not checked). The
// session is shut down and the client's side closed at the end.
class Tunnel {
 public:
  Tunnel(std::uint16_t proxy_port, std::uint16_t target_port) : client_(proxy_port) {
    client_.send("CONNECT localhost:" + std::to_string(target_port) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client_.read_exactly(proxy::kConnectReply.size()), proxy::kConnectReply);
    context_ = SSL_CTX_new(TLS_client_method());
    tls_ = SSL_new(context_);
    SSL_set_fd(tls_, client_.fd());
    SSL_set_tlsext_host_name(tls_, "localhost");
    connected_ = SSL_connect(tls_) == 1;
  }
  ~Tunnel() {
    SSL_shutdown(tls_);
    SSL_free(tls_);
    SSL_CTX_free(context_);
    client_.shutdown_write();
  }
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
  bool connected() const { return connected_; }
  SSL* tls() { return tls_; }

 private:
  RawClient client_;
  SSL_CTX* context_ = nullptr;
  SSL* tls_ = nullptr;
  bool connected_ = false;
};

TEST_F(EngineTunnel, PipelinedRequestsInATunnelAreEachAnswered) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  {
    Tunnel tunnel(proxy_port(), upstream.port());
    ASSERT_TRUE(tunnel.connected());
    const std::string request = "GET /p HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // One write: the second request rides along.
    EXPECT_EQ(tls_exchange(tunnel.tls(), request + request, 2 * kOk.size()), kOk + kOk);
  }
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  EXPECT_EQ(flows().size(), 2u);
}

TEST_F(EngineTunnel, TunnelSessionsAreNeverResumed) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT);
  SSL_SESSION* previous = nullptr;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RawClient client(proxy_port());
    client.send("CONNECT localhost:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(client.read_exactly(proxy::kConnectReply.size()), proxy::kConnectReply);
    SSL* tls = SSL_new(context);
    SSL_set_fd(tls, client.fd());
    SSL_set_tlsext_host_name(tls, "localhost");
    if (previous) SSL_set_session(tls, previous);
    ASSERT_EQ(SSL_connect(tls), 1);
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(tls_exchange(tls, request, kOk.size()), kOk);
    EXPECT_EQ(SSL_session_reused(tls), 0);
    // No ticket arrived that a later tunnel could resume from.
    EXPECT_EQ(SSL_SESSION_is_resumable(SSL_get0_session(tls)), 0);
    if (!previous) previous = SSL_get1_session(tls);
    SSL_shutdown(tls);
    SSL_free(tls);
    client.shutdown_write();
  }
  SSL_SESSION_free(previous);
  SSL_CTX_free(context);
  EXPECT_EQ(wait_connections(2), (std::vector<std::string>{"", ""}));
}

TEST_F(EngineTunnel, RefusedUpgradeLeavesTheTunnelOpen) {
  const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno";
  Upstream upstream(Upstream::answer(refusal), Upstream::Tls::Trusted);
  RawClient client(proxy_port());
  client.send("CONNECT localhost:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(client.read_exactly(proxy::kConnectReply.size()), proxy::kConnectReply);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, client.fd());
  SSL_set_tlsext_host_name(tls, "localhost");
  ASSERT_EQ(SSL_connect(tls), 1);
  const auto exchange = [&](std::string_view request) {
    return tls_exchange(tls, request, refusal.size());
  };
  EXPECT_EQ(exchange("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n"),
            refusal);
  // The refused upgrade was an ordinary exchange: the tunnel carries the next one.
  EXPECT_EQ(exchange("GET /next HTTP/1.1\r\nHost: localhost\r\n\r\n"), refusal);
  SSL_shutdown(tls);
  SSL_free(tls);
  SSL_CTX_free(context);
  client.shutdown_write();
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, 403);
  EXPECT_FALSE(stored[0].websocket);
  EXPECT_EQ(stored[0].scheme, "https");
  EXPECT_EQ(stored[1].path, "/next");
}

TEST_F(EngineTunnel, InterceptsAnIpv6Target) {
  // The leaf must name the address itself, not its bracketed form.
  Upstream upstream(
      [](UpstreamConnection& c) {
        c.read_request();
        c.write(kOk);
      },
      Upstream::Tls::Trusted, Upstream::Family::V6);
  const auto out =
      curl({"--cacert", proxy_ca(), "https://[::1]:" + std::to_string(upstream.port()) + "/six"});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "ok");
  wait_connections(1);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].host, "[::1]");
}

TEST_F(EngineTunnel, MockDisconnectEndsTheTunnel) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  add_rule("mock", "/cut", R"({"disconnect":true})");
  const auto out = curl({"--cacert", proxy_ca(), https_url(upstream, "/cut")});
  EXPECT_NE(out.exit_code, 0);
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, "/cut");
  EXPECT_EQ(stored[0].error, "Disconnected by Brelvo mock rule (connection reset)");
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineTunnel, AnswerDelimitedByCloseEndsTheTunnel) {
  // Without a length the client can only learn the answer's end from the
  // close; a tunnel kept open would leave it waiting.
  Upstream close_delimited(
      [](UpstreamConnection& c) {
        c.read_request();
        c.write("HTTP/1.1 200 OK\r\n\r\nbye");
      },
      Upstream::Tls::Trusted);
  const auto out = curl(
      {"--cacert", proxy_ca(), https_url(close_delimited, "/a"), https_url(close_delimited, "/b")});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "byebye");
  EXPECT_EQ(wait_connections(2), (std::vector<std::string>{"", ""}));

  Upstream cut_short(
      [](UpstreamConnection& c) {
        c.read_request();
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'));
      },
      Upstream::Tls::Trusted);
  const auto partial = curl({"--cacert", proxy_ca(), https_url(cut_short)});
  EXPECT_EQ(partial.exit_code, 18) << partial.stderr_bytes;  // partial file, not a time-out
  wait_connections(3);
  EXPECT_EQ(flows().back().response_size, 40u + 40u);
}

// A server that answers as our upstream requests ask ("Connection: close"),
// or in HTTP/1.0: /close, /old and /until-close (no length) by path.
Upstream::Script closing_answers() {
  return [](UpstreamConnection& c) {
    const std::string request = c.read_request();
    if (request.starts_with("GET /close "))
      c.write(
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n"
          "Keep-Alive: timeout=5\r\n\r\nok");
    else if (request.starts_with("GET /old "))
      c.write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    else if (request.starts_with("GET /until-close "))
      c.write("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nbye");
  };
}

TEST_F(EngineTunnel, AnswersSpeakOfTheTunnelNotOfTheUpstreamConnection) {
  Upstream upstream(closing_answers(), Upstream::Tls::Trusted);
  {
    Tunnel tunnel(proxy_port(), upstream.port());
    ASSERT_TRUE(tunnel.connected());
    const auto get = [&](std::string_view path, std::size_t size) {
      return tls_exchange(
          tunnel.tls(), "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n\r\n", size);
    };
    const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    EXPECT_EQ(get("/close", kept.size()), kept);
    const std::string old =
        "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
    EXPECT_EQ(get("/old", old.size()), old);
    // An answer that only the close can end ends the tunnel, and says so.
    EXPECT_EQ(get("/until-close", 1000), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbye");
  }
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 3u);
  // The flows keep the server's heads.
  EXPECT_EQ(header(stored[0].response_headers, "connection"), "close");
  EXPECT_EQ(header(stored[0].response_headers, "keep-alive"), "timeout=5");
  EXPECT_EQ(header(stored[1].response_headers, "connection"), std::nullopt);
  EXPECT_EQ(header(stored[2].response_headers, "connection"), "keep-alive");
}

TEST_F(EngineTunnel, ARealClientKeepsItsTunnel) {
  Upstream upstream(closing_answers(), Upstream::Tls::Trusted);
  const auto out = curl({"--cacert", proxy_ca(), https_url(upstream, "/close"),
                         https_url(upstream, "/old"), https_url(upstream, "/close")});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "okokok");
  EXPECT_EQ(upstream.connections(), 3u);
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 3u);
  // One tunnel carried all three.
  for (const model::Flow& flow : stored) EXPECT_EQ(flow.connection_id, stored[0].connection_id);
  EXPECT_EQ(header(stored[0].response_headers, "connection"), "close");
}

TEST_F(EngineTunnel, ClientRejectingTheProxyCertificateIsRecorded) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  const auto out = curl({"--cacert", TestPki::get().trusted_ca.string(), https_url(upstream)});
  EXPECT_NE(out.exit_code, 0);
  wait_connections(1);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].method, "CONNECT");
  ASSERT_TRUE(stored[0].error.has_value());
  EXPECT_EQ(stored[0].error->rfind("tls-handshake-refused: ", 0), 0u) << *stored[0].error;
  EXPECT_EQ(stored[0].client_sni, "localhost");
  EXPECT_TRUE(contains(stored[0].client_alpn, "http/1.1"));
  EXPECT_EQ(upstream.connections(), 0u);
}

TEST_F(EngineTunnel, AnAuthorityReplacedOnDiskSignsTheNextTunnel) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  const std::filesystem::path ca_path = proxy_ca();
  const std::filesystem::path key_path = ca_path.parent_path() / certificate::kKeyFile;
  const std::filesystem::path old_ca = data_dir() / "old-ca.pem";
  brelvo::testing::write_bytes(old_ca, brelvo::testing::read_bytes(ca_path));
  // The proxy keeps a decoded authority while its files look unchanged,
  // trusting that look for files not changed in the last seconds: let
  // these settle so that the first tunnel leaves a trusted one behind
  // (whole seconds are compared, so one more than the window).
  brelvo::testing::SettleClock clock;
  clock.advance(std::chrono::seconds(3));
  auto out = curl({"--cacert", old_ca.string(), https_url(upstream)});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;

  // Another authority written over the same files (same inodes).
  auto key = certificate::x509::generate_p256_key();
  ASSERT_TRUE(key.ok()) << key.error();
  auto ca = certificate::x509::make_authority_certificate(key->get());
  ASSERT_TRUE(ca.ok()) << ca.error();
  brelvo::testing::write_bytes(key_path,
                               certificate::x509::private_key_pkcs8_pem(key->get()).value());
  brelvo::testing::write_bytes(ca_path, certificate::x509::certificate_pem(ca->get()).value());
  clock.stamp(key_path);
  clock.stamp(ca_path);

  out = curl({"--cacert", ca_path.string(), https_url(upstream)});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "ok");
  out = curl({"--cacert", old_ca.string(), https_url(upstream)});
  EXPECT_EQ(out.exit_code, 60) << "the old authority signs no more: " << out.stderr_bytes;
  wait_connections(3);
}

TEST_F(EngineTunnel, UntrustedUpstreamCertificateIsUnreachable) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Untrusted);
  const auto out = curl({"--cacert", proxy_ca(), "-i", https_url(upstream)});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  // curl -i shows the CONNECT reply, then the answer inside the tunnel.
  EXPECT_EQ(out.stdout_bytes,
            std::string(proxy::kConnectReply) +
                "HTTP/1.1 502 Error\r\nContent-Type: text/plain\r\nContent-Length: 28\r\n"
                "Connection: close\r\n\r\nBrelvo: upstream unreachable");
  wait_connections(1);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].error.has_value());
  EXPECT_EQ(
      stored[0].error->rfind("upstream-connect-failed: upstream TLS: invalid peer certificate", 0),
      0u)
      << *stored[0].error;
}

TEST_F(EngineTunnel, PassthroughRelaysALargeDuplexStreamUnchanged) {
  passthrough({"127.0.0.1"});
  Upstream echo([](UpstreamConnection& c) {
    for (std::string piece = c.read_some_bytes(); !piece.empty(); piece = c.read_some_bytes())
      c.write(piece);
  });
  std::string data(4u << 20, '\0');
  std::mt19937 random(7);
  for (char& byte : data) byte = static_cast<char>(random());

  RawClient client(proxy_port());
  client.send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(client.read_exactly(proxy::kConnectReply.size()), proxy::kConnectReply);
  std::thread writer([&] { client.send(data); });
  const std::string echoed = client.read_exactly(data.size());
  writer.join();
  EXPECT_TRUE(echoed == data);
  client.shutdown_write();
  EXPECT_EQ(client.read_until_close(), "");
  EXPECT_EQ(wait_connections(1), std::vector<std::string>{""});

  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  const model::Flow& flow = stored[0];
  EXPECT_EQ(flow.origin, "passthrough");
  EXPECT_EQ(flow.method, "CONNECT");
  EXPECT_EQ(flow.error, std::string(proxy::kPassthroughNote));
  EXPECT_EQ(flow.request_size, data.size());
  EXPECT_EQ(flow.response_size, data.size());
  EXPECT_EQ(flow.status, std::nullopt);
  ASSERT_TRUE(flow.timing.has_value());
  EXPECT_TRUE(flow.timing->connect_ms.has_value());
  EXPECT_FALSE(flow.timing->dns_ms.has_value());
  EXPECT_FALSE(flow.timing->tls_ms.has_value());
}

TEST_F(EngineTunnel, PassthroughNotesTheClientHello) {
  passthrough({"localhost"});
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  const auto out = curl({"--cacert", TestPki::get().trusted_ca.string(), https_url(upstream)});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "ok");
  wait_connections(1);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].origin, "passthrough");
  EXPECT_EQ(stored[0].client_sni, "localhost");
  EXPECT_TRUE(contains(stored[0].client_alpn, "http/1.1"));
  EXPECT_GT(stored[0].request_size, 0u);
  EXPECT_GT(stored[0].response_size, 0u);
}

TEST_F(EngineTunnel, HandshakeSentWithTheConnectHeadGoesOn) {
  // A client that sends its ClientHello in the same write as its CONNECT
  // head, before the reply: both roads must use the bytes already read.
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  for (const bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "passthrough" : "intercepted");
    if (relayed) passthrough({"localhost"});
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = SSL_new(context);
    SSL_set_bio(tls, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_tlsext_host_name(tls, "localhost");
    const unsigned char alpn[] = "\x08http/1.1";
    SSL_set_alpn_protos(tls, alpn, sizeof alpn - 1);
    ASSERT_EQ(SSL_connect(tls), -1);  // the hello is written; the answer is awaited
    char* hello = nullptr;
    const long hello_size = BIO_get_mem_data(SSL_get_wbio(tls), &hello);
    ASSERT_GT(hello_size, 0);
    RawClient client(proxy_port());
    client.send("CONNECT localhost:" + std::to_string(upstream.port()) + " HTTP/1.1\r\n\r\n" +
                std::string(hello, static_cast<std::size_t>(hello_size)));
    ASSERT_EQ(client.read_exactly(proxy::kConnectReply.size()), proxy::kConnectReply);
    SSL_set_fd(tls, client.fd());  // the rest of the handshake over the socket
    ASSERT_EQ(SSL_connect(tls), 1);
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const std::string answer = relayed ? kOk : closing(kOk);  // the request asked to close
    EXPECT_EQ(tls_exchange(tls, request, answer.size()), answer);
    SSL_shutdown(tls);
    SSL_free(tls);
    SSL_CTX_free(context);
    client.shutdown_write();
  }
  wait_connections(2);
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].status, 200);  // the request inside the intercepted tunnel
  EXPECT_EQ(stored[1].origin, "passthrough");
  EXPECT_EQ(stored[1].client_sni, "localhost");
  EXPECT_TRUE(contains(stored[1].client_alpn, "http/1.1"));
}

TEST_F(EngineTunnel, PassthroughToAnUnreachableHostAnswers502) {
  const RefusingPort refusing;
  const std::uint16_t closed_port = refusing.port();
  passthrough({"127.0.0.1"});
  RawClient client(proxy_port());
  client.send("CONNECT 127.0.0.1:" + std::to_string(closed_port) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_until_close(),
            "HTTP/1.1 502 Error\r\nContent-Type: text/plain\r\nContent-Length: 28\r\n"
            "Connection: close\r\n\r\nBrelvo: upstream unreachable");
  const auto results = wait_connections(1);
  EXPECT_EQ(results[0], "Connection refused (os error 111)");
  const auto stored = flows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].error, results[0]);
  EXPECT_EQ(stored[0].origin, "live");
  EXPECT_EQ(stored[0].status, std::nullopt);
}

// Reads from the TLS session until it ends (cleanly or not); what came.
std::string tls_read_until_close(SSL* tls) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const int n = SSL_read(tls, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(EngineTunnel, RequestsInATunnelEndItOrGoOnAsTheyAsk) {
  // The server answers /stray with a 204 followed by bytes of a would-be
  // second answer, and everything else with kOk.
  Upstream upstream(
      [](UpstreamConnection& connection) {
        const std::string request = connection.read_request();
        if (request.empty()) return;
        if (request.starts_with("GET /stray "))
          connection.write(
              "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
        else
          connection.write(kOk);
      },
      Upstream::Tls::Trusted);
  struct Case {
    const char* name;
    std::vector<std::string> requests;  // sent one after another
    std::vector<std::string> answers;   // what each gets
    bool tunnel_ends;                   // after the last answer, without the client closing
    std::string error;                  // of the last flow, when refused
  };
  const std::string host = "Host: localhost\r\n";
  const Case cases[] = {
      {"keep-alive requests go on",
       {"GET /1 HTTP/1.1\r\n" + host + "\r\n", "GET /2 HTTP/1.1\r\n" + host + "\r\n"},
       {kOk, kOk},
       false,
       ""},
      {"Connection: close ends the tunnel",
       {"GET /1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"},
       {closing(kOk)},
       true,
       ""},
      {"HTTP/1.0 without keep-alive ends the tunnel",
       {"GET /1 HTTP/1.0\r\n" + host + "\r\n"},
       {closing(kOk)},
       true,
       ""},
      {"stray bytes after a 204 are not the next answer",
       {"GET /stray HTTP/1.1\r\n" + host + "\r\n", "GET /2 HTTP/1.1\r\n" + host + "\r\n"},
       {"HTTP/1.1 204 No Content\r\n\r\n", kOk},
       false,
       ""},
      {"an invalid request is refused and ends the tunnel",
       {"GET /1 HTTP/1.1\r\nHost : localhost\r\n\r\n"},
       {"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\nbad field"},
       true,
       "client-request-invalid: bad field"},
  };
  std::size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Tunnel tunnel(proxy_port(), upstream.port());
      ASSERT_TRUE(tunnel.connected());
      for (std::size_t i = 0; i < c.requests.size(); ++i)
        EXPECT_EQ(tls_exchange(tunnel.tls(), c.requests[i], c.answers[i].size()), c.answers[i]);
      if (c.tunnel_ends) {
        EXPECT_EQ(tls_read_until_close(tunnel.tls()), "");
      }
    }
    wait_connections(++connections);
    if (!c.error.empty()) {
      EXPECT_EQ(flows().back().error, c.error);
    }
  }
}

TEST_F(EngineTunnel, AbsoluteFormTargetsInATunnelGoUpstreamInOriginForm) {
  Upstream upstream(Upstream::answer(kOk), Upstream::Tls::Trusted);
  const std::string port = std::to_string(upstream.port());
  struct Case {
    std::string target;
    std::string path;  // upstream and in the flow
  };
  const Case cases[] = {
      {"https://localhost:" + port + "/a?q=1", "/a?q=1"},
      {"https://user:secret@localhost:" + port + "/b#frag", "/b"},
      {"https://localhost:" + port, "/"},
      // The tunnel names the server, whatever authority the target gives.
      {"http://elsewhere.test:81/c?x#frag", "/c?x"},
  };
  {
    Tunnel tunnel(proxy_port(), upstream.port());
    ASSERT_TRUE(tunnel.connected());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      const std::string request = "GET " + c.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
      EXPECT_EQ(tls_exchange(tunnel.tls(), request, kOk.size()), kOk);
    }
    // A refused request is recorded in origin form too.
    const std::string refused = "GET https://user:secret@localhost:" + port +
                                "/r#frag HTTP/1.1\r\nHost : localhost\r\n\r\n";
    const std::string answer = tls_exchange(tunnel.tls(), refused, 1);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
  }
  wait_connections(1);
  ASSERT_EQ(upstream.connections(), std::size(cases));
  const auto stored = flows();
  ASSERT_EQ(stored.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].target);
    const std::string got = upstream.request(i);
    EXPECT_TRUE(
        got.starts_with("GET " + cases[i].path + " HTTP/1.1\r\nHost: localhost:" + port + "\r\n"))
        << got;
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
    EXPECT_EQ(got.find("frag"), std::string::npos) << got;
    EXPECT_EQ(stored[i].scheme, "https");
    EXPECT_EQ(stored[i].host, "localhost");
    EXPECT_EQ(stored[i].port, upstream.port());
    EXPECT_EQ(stored[i].path, cases[i].path);
  }
  EXPECT_EQ(stored.back().path, "/r");
  EXPECT_EQ(stored.back().error, "client-request-invalid: bad field");
}

}  // namespace
}  // namespace brelvo::engine_test
