// The one builder of the proxy's own answers.
#include "http/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvo::http {
namespace {

TEST(PlainAnswer, Bytes) {
  EXPECT_EQ(to_bytes(plain_answer(403, "text/plain", "Blocked by Brelvo")).value(),
            "HTTP/1.1 403 Error\r\nContent-Type: text/plain\r\nContent-Length: 17\r\nConnection: "
            "close\r\n\r\nBlocked by Brelvo");
  const std::string binary("\0\x01", 2);
  EXPECT_EQ(to_bytes(plain_answer(200, "image/png", binary)).value(),
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\n" +
                binary);
  EXPECT_EQ(to_bytes(plain_answer(404, "text/plain", "")).value(),
            "HTTP/1.1 404 Error\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
}

TEST(Answer, HeadersThroughTheFilterThenLengthAndClose) {
  const model::HeaderList headers = {{"A", "1"}, {"Connection", "keep-alive"}, {"b", ""}};
  EXPECT_EQ(to_bytes(answer(299, "", headers, "xy")).value(),
            "HTTP/1.1 299 \r\nA: 1\r\nConnection: keep-alive\r\nb: \r\nContent-Length: "
            "2\r\nConnection: close\r\n\r\nxy");
  const HeaderFilter single_letter = [](std::string_view name) { return name.size() == 1; };
  EXPECT_EQ(to_bytes(answer(508, "Loop Detected", headers, "", single_letter)).value(),
            "HTTP/1.1 508 Loop Detected\r\nA: 1\r\nb: \r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n");
}

}  // namespace
}  // namespace brelvo::http
