#include "platform/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>
#include <string>

namespace brelvo::platform::base64 {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodeTable) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF"s, "+/8="},
      {"\0\0\0"s, "AAAA"},
      {"\xFF\xFF\xFF\xFF"s, "/////w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encode(c.in), c.want);
  }
}

TEST(Base64, DecodeTable) {
  const struct {
    std::string in;
    std::optional<std::string> want;  // nullopt: decoding fails
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zg", "f"},  // no padding needed
      {"Zm8", "fo"},
      {"Z", ""},                   // a lone symbol yields nothing
      {"Zm9v\r\nYmFy", "foobar"},  // white space anywhere
      {"Zm 9v", "foo"},
      {"Zm 9vYmFyZm9v", "foobarfoo"},  // groups need not align with the input
      {"\tZ\fm\n9 v\r", "foo"},
      {"Zg==!!", "f"},  // nothing after the first "=" is looked at
      {"Zm9v=\x80garbage", "foo"},
      {"=Zm9v", ""},
      {"Zh==", "f"},  // non-zero leftover bits are dropped
      {"+/8=", "\xFB\xFF"s},
      {"Zm9v\v", std::nullopt},  // vertical tab is not white space
      {"Zm9-", std::nullopt},    // URL-safe alphabet is not accepted
      {"Zm9_", std::nullopt},
      {"Zm9v\x80", std::nullopt},
      {"Zm9v!", std::nullopt},
      {"Zm\0v"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = decode(c.in);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "invalid base64 text");
    }
  }
}

// Every length around the group boundaries, against OpenSSL's encoder.
TEST(Base64, MatchesOpenSslAndRoundTrips) {
  for (std::size_t n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    std::string bytes(n, '\0');
    if (n) {
      ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)), 1);
    }
    std::string want((n + 2) / 3 * 4 + 1, '\0');
    int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(n));
    want.resize(static_cast<std::size_t>(len));
    const std::string text = encode(bytes);
    ASSERT_EQ(text, want);
    auto back = decode(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
    std::string wrapped;  // MIME-style lines decode the same
    for (std::size_t i = 0; i < text.size(); i += 7) wrapped += text.substr(i, 7) + "\r\n";
    auto back_wrapped = decode(wrapped);
    ASSERT_TRUE(back_wrapped.ok());
    EXPECT_EQ(*back_wrapped, bytes);
  }
}

}  // namespace
}  // namespace brelvo::platform::base64
