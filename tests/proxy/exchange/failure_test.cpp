// Failure categories and the storing of failed flows in a real store.
#include "proxy/exchange/failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "support/http_message_support.h"

namespace brelvo::proxy {
namespace {

TEST(FailureClassify, ConnectFailures) {
  const std::pair<const char*, const char*> cases[] = {
      {"Connection refused (os error 111)", "upstream-connect-refused"},
      {"ECONNREFUSED", "upstream-connect-refused"},
      {"connection refused while dns was fine", "upstream-connect-refused"},
      {"DNS resolved no addresses for example.invalid", "upstream-dns-failed"},
      {"no addresses to connect", "upstream-dns-failed"},
      {"dns error: Name or service not known", "upstream-dns-failed"},
      {"failed to lookup address information: nodename nor servname provided",
       "upstream-dns-failed"},
      {"No such host is known", "upstream-dns-failed"},
      {"Connection timed out (os error 110)", "upstream-connect-timeout"},
      {"connect TIMEOUT", "upstream-connect-timeout"},
      {"upstream TLS: invalid peer certificate: UnknownIssuer", "upstream-connect-failed"},
      {"Network is unreachable", "upstream-connect-failed"},
      {"", "upstream-connect-failed"},
  };
  for (const auto& [text, category] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_connect_failure(text), category);
  }
}

TEST(FailureClassify, TlsHandshakes) {
  const std::pair<const char*, const char*> cases[] = {
      {"received fatal alert: CertificateUnknown", "tls-handshake-refused"},
      {"sslv3 alert bad certificate", "tls-handshake-refused"},
      {"tlsv1 alert unknown ca", "tls-handshake-refused"},
      {"InvalidCertificate(UnknownCA)", "tls-handshake-refused"},
      {"peer closed connection without sending TLS close_notify", "tls-handshake-failed"},
      {"", "tls-handshake-failed"},
  };
  for (const auto& [text, category] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_tls_handshake(text), category);
  }
}

TEST(FailureClassify, UpstreamReads) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP read timeout", "upstream-read-timeout"},
      {"operation timed out, connection closed", "upstream-read-timeout"},
      {"Connection reset by peer", "upstream-read-reset"},
      {"Broken pipe (os error 32)", "upstream-read-reset"},
      {"unexpected EOF", "upstream-read-eof"},
      {"End of file", "upstream-read-eof"},
      {"connection closed", "upstream-read-eof"},
      {"HTTP message exceeds 16 MiB", "upstream-read-failed"},
      {"", "upstream-read-failed"},
  };
  for (const auto& [text, category] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_upstream_read(text), category);
  }
}

TEST(FailureClassify, FullUnicodeLowerCasing) {
  // U+0130 lower-cases to "i" and a combining dot, so this is no "timeout".
  EXPECT_EQ(classify_upstream_read("T\xC4\xB0MEOUT"), "upstream-read-failed");
  EXPECT_EQ(classify_upstream_read("\xC3\x89OF TIMED OUT"), "upstream-read-timeout");
}

class RecordFailedFlow : public testing::StoreFixture {
 protected:
  boost::asio::io_context io;
};

TEST_F(RecordFailedFlow, StoresErrorAndDuration) {
  model::Flow flow;
  flow.id = "f1";
  flow.method = "GET";
  flow.host = "h";
  flow.status = 200;
  flow.error = "rules load failed: x";
  auto start = base::MonoClock::now() - std::chrono::milliseconds(1500);
  std::string error = testing::run(
      io, record_failed_flow(*store_, flow, start,
                             classify_connect_failure("Connection refused (os error 111)"),
                             "Connection refused (os error 111)"));
  EXPECT_EQ(error, "upstream-connect-refused: Connection refused (os error 111)");
  EXPECT_EQ(flow.error, error);
  ASSERT_TRUE(flow.duration_ms.has_value());
  EXPECT_GE(*flow.duration_ms, 1500u);

  auto stored = store_->flow_by_id("f1");
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->error, error);
  EXPECT_EQ((*stored)->status, 200);
  EXPECT_EQ((*stored)->duration_ms, flow.duration_ms);
}

TEST_F(RecordFailedFlow, StoreFailureIsPrintedAndTheTextStillReturned) {
  // Take the table away behind the store's back.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE flows", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  model::Flow flow;
  flow.id = "f2";
  ::testing::internal::CaptureStderr();
  std::string error = testing::run(io, record_failed_flow(*store_, flow, base::MonoClock::now(),
                                                          "upstream-read-eof", "unexpected EOF"));
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error, "upstream-read-eof: unexpected EOF");
  EXPECT_EQ(printed.rfind("failed to record error flow: ", 0), 0u) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_NE(printed.find("flows"), std::string::npos) << printed;
}

}  // namespace
}  // namespace brelvo::proxy
