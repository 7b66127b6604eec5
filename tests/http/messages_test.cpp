// Requests and responses carried as values and written once.
#include "http/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brelvo::http {
namespace {

Response parsed_response(std::string_view bytes, bool head_request = false) {
  MessageParser parser(MessageParser::Role::Response, head_request);
  parser.keep_body(true);
  auto fed = parser.feed(bytes);
  EXPECT_FALSE(fed.error) << bytes;
  if (!parser.done()) {
    EXPECT_FALSE(parser.end_of_stream()) << bytes;
  }
  // The parser keeps a chunked body's data; any other body is the bytes
  // after the head.
  const Head& head = parser.head();
  if (head.framing.kind == Framing::Kind::Chunked) return Response{head, parser.body()};
  return Response{head, std::string(bytes.substr(head.length, parser.consumed() - head.length))};
}

TEST(Messages, ResponsesWrittenAsTheyWereRead) {
  struct Case {
    std::string_view in;
    std::string_view out;
    bool head_request = false;
  };
  const Case cases[] = {
      // Fields as received; the separator is written as ": ".
      {"HTTP/1.1 200 OK\r\nA:1\r\nContent-Length: 2\r\n\r\nhi",
       "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 2\r\n\r\nhi"},
      // A chunked body goes out as one chunk of its data.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n1\r\nc\r\n0\r\nT: "
       "1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      // No body after a head that frames none, whatever its fields say.
      {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
      // A fold is one line; HTTP/1.0 stays 1.0; an empty reason stays empty.
      {"HTTP/1.0 299 \r\nA: x\r\n  y\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.0 299 \r\nA: x y\r\nContent-Length: 0\r\n\r\n"},
      // The status keeps its three digits.
      {"HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const Response response = parsed_response(c.in, c.head_request);
    EXPECT_EQ(to_bytes(response), c.out) << c.in;
    // What is written reads back as the same value.
    const Response again = parsed_response(c.out, c.head_request);
    EXPECT_EQ(again.head.fields, response.head.fields);
    EXPECT_EQ(again.body, response.body);
  }
}

TEST(Messages, RequestStartLineAndEditedFields) {
  Request request;
  request.head.method = "POST";
  request.head.target = "/a?b";
  request.head.fields = {{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}, {"te", "y"}};
  request.head.framing.kind = Framing::Kind::Chunked;
  request.body = "data";
  EXPECT_EQ(to_bytes(request),
            "POST /a?b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\nte: "
            "y\r\n\r\n4\r\ndata\r\n0\r\n\r\n");
  remove_fields(request.head.fields, "TRANSFER-ENCODING");
  set_field(request.head.fields, "host", "z");
  set_field(request.head.fields, "Content-Length", "4");
  EXPECT_EQ(to_bytes(request),
            "POST /a?b HTTP/1.1\r\nHost: z\r\nte: y\r\nContent-Length: 4\r\n\r\ndata");
}

TEST(Messages, ChunkedOnlyWhenTheLastCodingIsChunked) {
  const std::pair<std::vector<Field>, bool> cases[] = {
      {{}, false},
      {{{"Transfer-Encoding", "chunked"}}, true},
      {{{"transfer-encoding", " gzip , CHUNKED ; "}}, true},
      {{{"Transfer-Encoding", "chunked, gzip"}}, false},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}, false},
      {{{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked,"}}, true},
  };
  for (const auto& [fields, chunked] : cases)
    EXPECT_EQ(fields_say_chunked(fields), chunked) << (fields.empty() ? "" : fields[0].value);
}

}  // namespace
}  // namespace brelvo::http
