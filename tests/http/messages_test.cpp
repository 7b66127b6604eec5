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
    EXPECT_EQ(to_bytes(response).value(), c.out) << c.in;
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
  EXPECT_EQ(to_bytes(request).value(),
            "POST /a?b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\nte: "
            "y\r\n\r\n4\r\ndata\r\n0\r\n\r\n");
  remove_fields(request.head.fields, "TRANSFER-ENCODING");
  set_field(request.head.fields, "host", "z");
  set_field(request.head.fields, "Content-Length", "4");
  EXPECT_EQ(to_bytes(request).value(),
            "POST /a?b HTTP/1.1\r\nHost: z\r\nte: y\r\nContent-Length: 4\r\n\r\ndata");
}

TEST(Messages, TextsThatWouldSplitTheMessageAreNotWritten) {
  // Each case changes one text of a writable request or answer; a CR, LF or
  // NUL anywhere in it refuses the whole message (no bytes come back), in
  // every writer.
  const std::string field_value = "header value of \"X-A\" must not contain CR, LF or NUL";
  const std::string field_name = "header name must not contain CR, LF or NUL";
  struct Case {
    const char* name;
    void (*edit)(Head&);
    std::string error;  // empty: written
  };
  const Case request_cases[] = {
      {"clean", [](Head&) {}, ""},
      {"method CR LF", [](Head& h) { h.method = "GET / HTTP/1.1\r\nX: y\r\n\r\nPOST"; },
       "HTTP method must not contain CR, LF or NUL"},
      {"method NUL", [](Head& h) { h.method = std::string("GE\0T", 4); },
       "HTTP method must not contain CR, LF or NUL"},
      {"target LF", [](Head& h) { h.target = "/a\nb"; },
       "request target must not contain CR, LF or NUL"},
      {"value CR LF",
       [](Head& h) { h.fields[1].value = "1\r\nContent-Length: 0\r\n\r\nDELETE /x HTTP/1.1"; },
       field_value},
      {"value CR", [](Head& h) { h.fields[1].value = "1\r"; }, field_value},
      {"value NUL", [](Head& h) { h.fields[1].value = std::string("a\0b", 3); }, field_value},
      {"name LF", [](Head& h) { h.fields[0].name = "Host\nX"; }, field_name},
      {"tab and other bytes stay", [](Head& h) { h.fields[1].value = "a\tb\x01\xFF"; }, ""},
  };
  for (const Case& c : request_cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.head.method = "POST";
    request.head.target = "/p";
    request.head.fields = {{"Host", "h"}, {"X-A", "1"}, {"Content-Length", "2"}};
    request.body = "hi";
    c.edit(request.head);
    auto checked = check_writable(request);
    auto written = to_bytes(request);
    EXPECT_EQ(checked.ok(), c.error.empty());
    ASSERT_EQ(written.ok(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(checked.error(), c.error);
      EXPECT_EQ(written.error(), c.error);
    }
  }
  const Case response_cases[] = {
      {"clean", [](Head&) {}, ""},
      {"reason CR LF", [](Head& h) { h.reason = "OK\r\nSet-Cookie: a=1"; },
       "reason phrase must not contain CR, LF or NUL"},
      {"value LF", [](Head& h) { h.fields[1].value = "1\nSet-Cookie: a=1"; }, field_value},
      {"name NUL", [](Head& h) { h.fields[0].name = std::string("A\0", 2); }, field_name},
  };
  for (const Case& c : response_cases) {
    SCOPED_TRACE(c.name);
    Response response;
    response.head.status = 200;
    response.head.reason = "OK";
    response.head.fields = {{"Transfer-Encoding", "chunked"}, {"X-A", "1"}};
    response.head.framing.kind = Framing::Kind::Chunked;
    response.body = "hi";
    c.edit(response.head);
    for (const auto& written :
         {to_bytes(response), head_bytes(response), cut_chunked_bytes(response)}) {
      ASSERT_EQ(written.ok(), c.error.empty());
      if (!c.error.empty()) {
        EXPECT_EQ(written.error(), c.error);
      }
    }
    EXPECT_EQ(check_writable(response).ok(), c.error.empty());
  }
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
