// The wait reads the decrypted stream of an intercepted TLS connection: the
// client's end is noticed through TLS, and the session stays usable after the
// wait has cancelled its read.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "rules/breakpoint_loopback.h"
#include "rules/breakpoint_queue.h"
#include "support/coroutine.h"
#include "support/test_pki.h"

namespace brelvo::rules::breakpoint {
namespace {

using namespace testing;
namespace ssl = net::ssl;

class BreakpointWaitTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pem = brelvo::testing::TestCertificate::make();
    server_ctx.use_certificate_chain(net::buffer(pem.cert_pem));
    server_ctx.use_private_key(net::buffer(pem.key_pem), ssl::context::pem);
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
    brelvo::testing::run_until(io, [&] { return done == 2; });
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
  brelvo::testing::run_until(io, [&] { return proxy_side->lowest_layer().available() == 0; });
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
}  // namespace brelvo::rules::breakpoint
