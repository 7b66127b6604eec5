// An answer's head made to speak of the client's connection.
#include "http/head_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/messages.h"

namespace brelvo::http {
namespace {

// The answer as the parser reads it, relayed and written again.
std::string relayed(std::string_view answer, ClientConnection connection) {
  MessageParser parser(MessageParser::Role::Response);
  EXPECT_FALSE(parser.feed(answer, true).error) << answer;
  Response response{parser.head(), std::string(answer.substr(parser.head().length))};
  relay_to_client(response.head, connection);
  EXPECT_EQ(response.head.keep_alive, connection == ClientConnection::GoesOn);
  return to_bytes(response).value();
}

TEST(RelayToClient, SpeaksOfTheClientsConnection) {
  using enum ClientConnection;
  struct Case {
    const char* name;
    std::string answer;
    ClientConnection connection;
    std::string want;
  };
  const std::string ok = "Content-Length: 2\r\n\r\nok";
  const Case cases[] = {
      {"a plain HTTP/1.1 answer goes on as it came", "HTTP/1.1 200 OK\r\n" + ok, GoesOn,
       "HTTP/1.1 200 OK\r\n" + ok},
      {"the upstream connection's fields are dropped, folds too",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nKeep-Alive: timeout=5,\r\n max=9\r\n" + ok, GoesOn,
       "HTTP/1.1 200 OK\r\n" + ok},
      {"an HTTP/1.0 answer is kept alive", "HTTP/1.0 200 OK\r\nconnection: close\r\n" + ok, GoesOn,
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok"},
      {"a closing connection says so", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n" + ok, Closes,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
      {"a repeated length is relayed once",
       "HTTP/1.1 200 OK\r\nContent-Length: 2 , 2\r\nX: 1\r\ncontent-length: 2\r\n\r\nok", GoesOn,
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX: 1\r\n\r\nok"},
      {"a field named like the length is left alone",
       "HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n" + ok, GoesOn,
       "HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n" + ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relayed(c.answer, c.connection), c.want);
  }
}

}  // namespace
}  // namespace brelvo::http
