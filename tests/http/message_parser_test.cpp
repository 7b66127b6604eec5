// The strict message parser on its own: how a message ends for each kind of
// framing, what a refused message reports, and feeding byte by byte.
#include "http/message_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/target.h"

namespace brelvo::http {
namespace {

using Kind = Framing::Kind;

struct Parsed {
  std::optional<ParseError> error;
  std::size_t used = 0;
  bool done = false;
  std::optional<Head> head;
  std::string body;
};

// Feeds `bytes` whole, or one byte more at a time (presenting the unused
// ones again, as the readers do).
Parsed parse(MessageParser::Role role, std::string_view bytes, bool bytewise,
             bool head_request = false) {
  MessageParser parser(role, head_request);
  parser.keep_body(true);
  Parsed out;
  for (std::size_t end = bytewise ? 1 : bytes.size(); end <= bytes.size() && !parser.done();
       ++end) {
    auto fed = parser.feed(bytes.substr(out.used, end - out.used));
    out.used += fed.used;
    if (fed.error) {
      out.error = fed.error;
      break;
    }
  }
  out.done = parser.done();
  if (parser.head_done()) out.head = parser.head();
  out.body = parser.body();
  return out;
}

TEST(MessageParser, FramingOfWhatEndsAtItsHead) {
  struct Case {
    const char* name;
    MessageParser::Role role;
    bool head_request;
    std::string message;
    Framing framing;
    std::size_t used;  // where the message ends
  };
  const auto request = MessageParser::Role::Request;
  const auto response = MessageParser::Role::Response;
  const std::string te = "Transfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"HEAD answer announcing chunks",
       response,
       true,
       "HTTP/1.1 200 OK\r\n" + te + "5\r\n",
       {Kind::None, 0},
       17 + te.size()},
      {"204 announcing chunks",
       response,
       false,
       "HTTP/1.1 204 No Content\r\n" + te,
       {Kind::None, 0},
       25 + te.size()},
      {"304 announcing a length",
       response,
       false,
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\nxx",
       {Kind::None, 0},
       48},
      {"CONNECT announcing chunks",
       request,
       false,
       "CONNECT a:443 HTTP/1.1\r\n" + te + "tunnel",
       {Kind::None, 0},
       24 + te.size()},
      {"a length of 0",
       request,
       false,
       "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET",
       {Kind::Length, 0},
       38},
      {"no body announced", request, false, "GET / HTTP/1.1\r\n\r\nGET", {Kind::None, 0}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      const Parsed got = parse(c.role, c.message, bytewise, c.head_request);
      ASSERT_FALSE(got.error) << got.error->text;
      ASSERT_TRUE(got.done);
      EXPECT_EQ(got.head->framing, c.framing);
      EXPECT_EQ(got.used, c.used);
    }
  }
}

TEST(MessageParser, ChunkedBodiesEndAtTheirTrailersWhicheverWayTheyCome) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
    std::string data;
  };
  const Case cases[] = {
      {"empty", "0\r\n\r\n", ""},
      {"two chunks", "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n", "abcd"},
      {"trailers", "2\r\nhi\r\n0\r\nX: 1\r\nY: 2\r\n\r\n", "hi"},
      {"an extension with any byte", "3;q=\"\xff\"\r\nabc\r\n0\r\n\r\n", "abc"},
      {"extensions of the last chunk before trailers",
       "1\r\na\r\n0 ; x ;y=\"\x01\\\"\\\\\"\r\nX: 1\r\n\r\n", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      const Parsed got = parse(MessageParser::Role::Response, head + c.body + "NEXT", bytewise);
      ASSERT_FALSE(got.error) << got.error->text;
      ASSERT_TRUE(got.done);
      EXPECT_EQ(got.used, head.size() + c.body.size());
      EXPECT_EQ(got.body, c.data);
    }
  }
}

TEST(MessageParser, AChunkedBodyIsWholeAtTheEndOfStreamOnceItsLastChunkCame) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;  // then the end of the stream
    bool whole;
    std::string data;
  };
  const Case cases[] = {
      {"the last chunk's line alone", "0\r\n", true, ""},
      {"after a chunk, before the trailer section", "3\r\nabc\r\n0\r\n", true, "abc"},
      {"inside a trailer field", "3\r\nabc\r\n0\r\nX: 1", true, "abc"},
      {"after a trailer field", "3\r\nabc\r\n0;e=\"v\"\r\nX: 1\r\n", true, "abc"},
      {"zeros and blanks before an extension", "00 ;e\r\n", true, ""},
      {"inside the last chunk's line", "3\r\nabc\r\n0", false, "abc"},
      {"before the last chunk's line ends", "3\r\nabc\r\n0\r", false, "abc"},
      {"after a chunk", "3\r\nabc\r\n", false, "abc"},
      {"inside a chunk's data", "3\r\nab", false, "ab"},
      {"a size line of another chunk", "3\r\nabc\r\n01\r\n", false, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      MessageParser parser(MessageParser::Role::Response);
      parser.keep_body(true);
      const std::string bytes = head + c.body;
      std::size_t used = 0;
      for (std::size_t end = bytewise ? 1 : bytes.size(); end <= bytes.size(); ++end) {
        auto fed = parser.feed(std::string_view(bytes).substr(used, end - used));
        ASSERT_FALSE(fed.error) << fed.error->text;
        used += fed.used;
      }
      ASSERT_FALSE(parser.done());
      const auto ended = parser.end_of_stream(std::string_view(bytes).substr(used));
      EXPECT_EQ(!ended, c.whole);
      EXPECT_EQ(parser.done(), c.whole);
      EXPECT_EQ(parser.body(), c.data);
      if (c.whole) {
        EXPECT_EQ(parser.consumed(), bytes.size());
      }
    }
  }
}

TEST(MessageParser, ChunkDataEndingInAZeroIsDataWhereverTheBytesAreCut) {
  for (const auto role : {MessageParser::Role::Request, MessageParser::Role::Response}) {
    const std::string head =
        role == MessageParser::Role::Request
            ? "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
            : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"5\r\nhell0\r\n0\r\n\r\n", "hell0"},
        {"3\r\n000\r\n1\r\n0\r\n0\r\n\r\n", "0000"},
    };
    for (const auto& [body, data] : cases) {
      SCOPED_TRACE(body);
      for (bool bytewise : {false, true}) {
        const Parsed got = parse(role, head + body, bytewise);
        ASSERT_FALSE(got.error) << got.error->text;
        EXPECT_TRUE(got.done);
        EXPECT_EQ(got.body, data);
      }
    }
  }
}

TEST(MessageParser, ChunkDataNotFollowedByItsLineEndIsRefusedAtOnce) {
  for (const auto role : {MessageParser::Role::Request, MessageParser::Role::Response}) {
    const std::string head =
        role == MessageParser::Role::Request
            ? "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
            : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const std::string body : {"5\r\nABCDE0\r\n", "5\r\nABCDE0", "5\r\nABCDEX", "5\r\nABCDE\rX",
                                   "1\r\na\r\n2\r\nbc0\r\n\r\n"}) {
      SCOPED_TRACE(body);
      for (bool bytewise : {false, true}) {
        const Parsed got = parse(role, head + body, bytewise);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, ParseError::Kind::Invalid);
        EXPECT_EQ(got.error->text, "bad chunk");
      }
    }
    // Short of a wrong byte, the line end may still come.
    for (const std::string body : {"5\r\nABCDE", "5\r\nABCDE\r", "5\r\nABCDE\r\n0\r\n"}) {
      SCOPED_TRACE(body);
      const Parsed got = parse(role, head + body, true);
      EXPECT_FALSE(got.error) << got.error->text;
      EXPECT_FALSE(got.done);
    }
  }
}

TEST(MessageParser, AnswerTransferCodingsAreAListEndingInChunkedOrNone) {
  struct Case {
    std::string codings;
    std::optional<Kind> framing;  // none: refused as "bad Transfer-Encoding"
  };
  const Case cases[] = {
      {"chunked", Kind::Chunked},          {"gzip, chunked", Kind::Chunked},
      {"gzip,,  Chunked", Kind::Chunked},  {"gzip", Kind::UntilClose},
      {"chunked, gzip", Kind::UntilClose}, {"chunkedchunked", Kind::UntilClose},
      {"chunked abc", std::nullopt},       {"gzip abc, chunked", std::nullopt},
      {"\"chunked\"", std::nullopt},       {"chunked;q=1", std::nullopt},
      {"chunked, chunked", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codings);
    const std::string answer =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: " + c.codings + "\r\n\r\n5\r\nhello\r\n";
    const Parsed got = parse(MessageParser::Role::Response, answer, false);
    if (!c.framing) {
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->kind, ParseError::Kind::Invalid);
      EXPECT_EQ(got.error->text, "bad Transfer-Encoding");
      continue;
    }
    ASSERT_FALSE(got.error) << got.error->text;
    EXPECT_EQ(got.head->framing.kind, *c.framing);
  }
  // An answer without a body frames nothing with its codings.
  for (const std::string start : {"HTTP/1.1 204 No Content\r\n", "HTTP/1.1 304 Not Modified\r\n"}) {
    SCOPED_TRACE(start);
    const Parsed got = parse(MessageParser::Role::Response,
                             start + "Transfer-Encoding: chunked abc\r\n\r\n", false);
    ASSERT_FALSE(got.error) << got.error->text;
    EXPECT_TRUE(got.done);
  }
  const Parsed head_answer =
      parse(MessageParser::Role::Response,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked abc\r\n\r\n", false, true);
  ASSERT_FALSE(head_answer.error) << head_answer.error->text;
  EXPECT_TRUE(head_answer.done);
}

TEST(MessageParser, HeadsAreBoundedInBytesAndFields) {
  // A head of `fields` fields "a: 1" plus one filler field that brings it
  // to `bytes` bytes.
  const auto head_of = [](std::string start, std::size_t fields, std::size_t bytes) {
    std::string head = std::move(start);
    for (std::size_t i = 0; i < fields; ++i) head += "a: 1\r\n";
    const std::size_t rest = bytes - head.size() - 2;  // the blank line
    head += "f: " + std::string(rest - 5, 'x') + "\r\n\r\n";
    return head;
  };
  const std::string request = "GET / HTTP/1.1\r\n";
  const std::string response = "HTTP/1.1 204 No Content\r\n";
  struct Case {
    const char* name;
    MessageParser::Role role;
    std::string head;
    std::optional<std::string> refused;  // the TooLarge text
  };
  const auto req = MessageParser::Role::Request;
  const auto res = MessageParser::Role::Response;
  const Case cases[] = {
      {"a request head of the most bytes", req, head_of(request, 0, kMaxHeadBytes), std::nullopt},
      {"a request head a byte longer", req, head_of(request, 0, kMaxHeadBytes + 1),
       "head exceeds 256 KiB"},
      {"an answer head a byte longer", res, head_of(response, 0, kMaxHeadBytes + 1),
       "head exceeds 256 KiB"},
      {"the most fields", req, head_of(request, kMaxHeadFields - 1, 8000), std::nullopt},
      {"one field more", req, head_of(request, kMaxHeadFields, 8000),
       "more than 1000 header fields"},
      {"an answer with one field more", res, head_of(response, kMaxHeadFields, 8000),
       "more than 1000 header fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool bytewise : {false, true}) {
      if (bytewise && c.head.size() > 10000) continue;  // quadratic when fed a byte at a time
      const Parsed got = parse(c.role, c.head, bytewise);
      if (!c.refused) {
        ASSERT_FALSE(got.error) << got.error->text;
        EXPECT_TRUE(got.done);
        continue;
      }
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->kind, ParseError::Kind::TooLarge);
      EXPECT_EQ(got.error->text, *c.refused);
    }
  }
  // A head that never ends is refused once the limit is passed, whatever
  // comes after.
  MessageParser parser(MessageParser::Role::Request);
  const std::string endless = request + "X: " + std::string(kMaxHeadBytes, 'x');
  auto fed = parser.feed(endless);
  ASSERT_TRUE(fed.error);
  EXPECT_EQ(fed.error->kind, ParseError::Kind::TooLarge);
}

TEST(MessageParser, ChunkSizesPastWhatAMessageMayHoldAreRefusedAtOnce) {
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The largest size taken waits for its data; larger ones need none.
  const Parsed waiting =
      parse(MessageParser::Role::Request, head + "7fffffffffffffff\r\nab", false);
  EXPECT_FALSE(waiting.error);
  EXPECT_FALSE(waiting.done);
  // With a limit on the message, a chunk whose data would end past it is
  // refused as soon as its size line came; one that ends at the limit waits.
  for (const auto& [size, refused] :
       {std::pair{"10", false}, std::pair{"11", true}, std::pair{"7fffffffffffffff", true}}) {
    SCOPED_TRACE(size);
    const std::string start = head + size + "\r\n";
    MessageParser parser(MessageParser::Role::Request);
    parser.limit_message(start.size() + 16);
    auto fed = parser.feed(start + "ab");
    ASSERT_EQ(fed.error.has_value(), refused);
    if (refused) {
      EXPECT_EQ(fed.error->kind, ParseError::Kind::Invalid);
      EXPECT_EQ(fed.error->text, "chunk size too large");
    }
  }
  for (const char* size : {"8000000000000000", "ffffffffffffffff", "08000000000000000"}) {
    SCOPED_TRACE(size);
    for (const auto role : {MessageParser::Role::Request, MessageParser::Role::Response}) {
      const std::string start = role == MessageParser::Role::Request
                                    ? head
                                    : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      const Parsed got = parse(role, start + size + "\r\n", false);
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->kind, ParseError::Kind::Invalid);
      EXPECT_EQ(got.error->text, "chunk size too large");
    }
  }
}

TEST(MessageParser, AQuotedChunkExtensionLeftOpenIsRefusedOnceItsLineCame) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string body :
       {"3;x=\"abc\r\nabc\r\n", "1\r\na\r\n2;x=\"a\\\r\nab\r\n", "0;x=\"abc\r\nX: 1\r\n"}) {
    SCOPED_TRACE(body);
    for (bool bytewise : {false, true}) {
      const Parsed got = parse(MessageParser::Role::Response, head + body, bytewise);
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->kind, ParseError::Kind::Invalid);
      EXPECT_EQ(got.error->text, "bad chunk extension");
    }
  }
}

TEST(MessageParser, ARefusedMessageIsNeitherDoneNorHeaded) {
  MessageParser parser(MessageParser::Role::Request);
  auto fed = parser.feed("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n");
  ASSERT_TRUE(fed.error);
  EXPECT_EQ(fed.error->text, "bad Transfer-Encoding");
  EXPECT_FALSE(parser.done());
  EXPECT_FALSE(parser.head_done());
  EXPECT_TRUE(parser.end_of_stream());
}

TEST(Target, HostsAndAuthorities) {
  EXPECT_TRUE(is_host("[::1]"));
  EXPECT_FALSE(is_host(std::string("[::1\0evil]", 10)));
  EXPECT_FALSE(is_host("[::1]x"));
  EXPECT_TRUE(is_host("a-b.example_1.test."));
  EXPECT_FALSE(is_host("a..b"));
  EXPECT_FALSE(is_host("a b"));
  EXPECT_EQ(split_authority("h:8080", 80, false), (HostPort{"h", 8080}));
  EXPECT_EQ(split_authority("[::1]", 443, false), (HostPort{"[::1]", 443}));
  EXPECT_EQ(split_authority("h:", 80, true), (HostPort{"h", 80}));
  EXPECT_FALSE(split_authority("h:", 80, false));
  EXPECT_FALSE(split_authority("h:0", 80, false));
  EXPECT_FALSE(split_authority("h:65536", 80, false));
  EXPECT_FALSE(split_authority("h:+80", 80, false));
  EXPECT_EQ(origin_form_of("http://h:1/a?b#c"), "/a?b");
  EXPECT_EQ(origin_form_of("http://h?x"), "/?x");
  EXPECT_EQ(origin_form_of("http://u@h"), "/");
  EXPECT_FALSE(origin_form_of("http:\\\\h/a"));
  EXPECT_FALSE(origin_form_of("/a"));
}

TEST(Target, CharactersAURIMayNotHoldArePercentEncoded) {
  EXPECT_EQ(encode_loose_target("/a/b?c=d&e=%41"), "/a/b?c=d&e=%41");
  EXPECT_EQ(encode_loose_target(R"(/a\b{c}|d^e`f"g<h>)"), "/a%5Cb%7Bc%7D%7Cd%5Ee%60f%22g%3Ch%3E");
  // What it writes it leaves alone.
  EXPECT_EQ(encode_loose_target("/a%5Cb"), "/a%5Cb");
}

TEST(MessageParser, FoldedFieldsAreWrittenOnOneLine) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string> unfolded;
  };
  const Case cases[] = {
      {"nothing folded", "HTTP/1.1 200 OK\r\nA:  1\r\nB:2\r\n\r\n", std::nullopt},
      {"one field folded twice, the others as they came",
       "HTTP/1.1 200 OK\r\nA:  1\r\nX: one\r\n  two \r\n\tthree\r\nB:2\r\n\r\n",
       "HTTP/1.1 200 OK\r\nA:  1\r\nX: one two three\r\nB:2\r\n\r\n"},
      {"the last field folded", "GET / HTTP/1.1\r\nX:\r\n v\r\n\r\n",
       "GET / HTTP/1.1\r\nX: v\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto role =
        c.head.starts_with("HTTP/") ? MessageParser::Role::Response : MessageParser::Role::Request;
    const Parsed got = parse(role, c.head, false);
    ASSERT_TRUE(got.head);
    EXPECT_EQ(unfolded_head(c.head, *got.head), c.unfolded);
  }
}

}  // namespace
}  // namespace brelvo::http
