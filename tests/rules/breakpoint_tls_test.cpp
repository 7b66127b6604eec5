// The wait reads the decrypted stream of an intercepted TLS connection: the
// client's end is noticed through TLS, and the session stays usable after the
// wait has cancelled its read.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "rules/breakpoint_loopback.h"
#include "rules/breakpoint_queue.h"

namespace brelvo::breakpoint {
namespace {

using namespace testing;
namespace ssl = net::ssl;

struct Pem {
  std::string key;
  std::string cert;
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// A throw-away self-signed P-256 certificate for "localhost".
Pem self_signed() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.get(), EVP_sha256());

  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  return {bio_text(key_bio.get()), bio_text(cert_bio.get())};
}

class BreakpointWaitTls : public ::testing::Test {
 protected:
  void SetUp() override {
    Pem pem = self_signed();
    server_ctx.use_certificate_chain(net::buffer(pem.cert));
    server_ctx.use_private_key(net::buffer(pem.key), ssl::context::pem);
    client_ctx.set_verify_mode(ssl::verify_none);  // the test plays both ends

    SocketPair pair = connect_pair(io);
    proxy_side = std::make_unique<ssl::stream<tcp::socket>>(std::move(pair.proxy_side), server_ctx);
    client = std::make_unique<ssl::stream<tcp::socket>>(std::move(pair.client), client_ctx);
    int done = 0;
    boost::system::error_code server_ec, client_ec;
    proxy_side->async_handshake(ssl::stream_base::server, [&](auto ec) {
      server_ec = ec;
      ++done;
    });
    client->async_handshake(ssl::stream_base::client, [&](auto ec) {
      client_ec = ec;
      ++done;
    });
    while (done < 2) io.run_one();
    ASSERT_FALSE(server_ec) << server_ec.message();
    ASSERT_FALSE(client_ec) << client_ec.message();
  }

  net::io_context io;
  ssl::context server_ctx{ssl::context::tls_server};
  ssl::context client_ctx{ssl::context::tls_client};
  std::unique_ptr<ssl::stream<tcp::socket>> proxy_side;
  std::unique_ptr<ssl::stream<tcp::socket>> client;
  BreakpointQueue queue;
};

TEST_F(BreakpointWaitTls, ClientDroppingTheConnectionIsClientGone) {
  const std::string id = queue.register_entry("f", breakpoint_rule(), "", request_message());
  PendingWait wait = start_wait(io, queue, id, *proxy_side);
  settle(io);
  net::write(*client, net::buffer(std::string(200, 'y')));
  client->lowest_layer().close();  // no close_notify
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::ClientGone);
}

TEST_F(BreakpointWaitTls, SessionStaysUsableAfterTheWait) {
  const std::string id = queue.register_entry("f", breakpoint_rule(), "", request_message());
  PendingWait wait = start_wait(io, queue, id, *proxy_side);
  settle(io);
  net::write(*client, net::buffer(std::string(150, 'z')));
  io.restart();
  while (proxy_side->lowest_layer().available() > 0) io.run_one();
  settle(io);
  ASSERT_FALSE(wait.done());

  ASSERT_TRUE(queue.resolve(id, Action::Continue).ok());
  EXPECT_EQ(run_until_done(io, wait), WaitOutcome::Continue);

  net::write(*client, net::buffer(std::string("next request")));
  std::string got(12, '\0');
  net::read(*proxy_side, net::buffer(got));
  EXPECT_EQ(got, "next request");
}

}  // namespace
}  // namespace brelvo::breakpoint
