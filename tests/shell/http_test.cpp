// The server's HTTP face: who it answers, what it refuses, and the page.
#include <boost/beast/http.hpp>

#include "shell/shell_fixture.h"

namespace brelvo::shell {
namespace {

using boost::beast::http::verb;
using testing::HeaderList;
using testing::HttpResponse;

void expect_common_headers(const HttpResponse& res) {
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
  for (const auto& field : res) {
    EXPECT_FALSE(std::string(field.name_string()).starts_with("Access-Control-"))
        << field.name_string();
  }
}

TEST_F(ShellTest, RefusesRequestsOutsideTheSession) {
  auto& main = page();
  const std::string port = std::to_string(shell_->port());
  const HeaderList upgrade = {{"Upgrade", "websocket"},
                              {"Connection", "Upgrade"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                              {"Sec-WebSocket-Version", "13"}};
  auto with = [](HeaderList base, HeaderList more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  struct Case {
    std::string name;
    verb method;
    std::string target;
    HeaderList headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"no cookie", verb::get, "/index.html", {{"Cookie", ""}}, 403},
      {"wrong cookie",
       verb::get,
       "/index.html",
       {{"Cookie", "brelvo_session=" + std::string(64, '0')}},
       403},
      {"cookie of another name", verb::get, "/", {{"Cookie", "session=" + shell_->token()}}, 403},
      {"no cookie on the socket", verb::get, "/__brelvo/ipc?window=main",
       with(upgrade, {{"Cookie", ""}, {"Origin", main.origin()}}), 403},
      {"foreign host", verb::get, "/index.html", {{"Host", "evil.example:" + port}}, 421},
      {"host without port", verb::get, "/index.html", {{"Host", "127.0.0.1"}}, 421},
      {"host of another port", verb::get, "/index.html", {{"Host", "localhost:1"}}, 421},
      {"post without origin", verb::post, "/__brelvo/focus-main", {{"Origin", ""}}, 403},
      {"post from another site",
       verb::post,
       "/__brelvo/focus-main",
       {{"Origin", "http://evil.example"}},
       403},
      {"post with the other loopback name",
       verb::post,
       "/__brelvo/focus-main",
       {{"Origin", "http://localhost:" + port}},
       403},
      {"upgrade from another site", verb::get, "/__brelvo/ipc?window=main",
       with(upgrade, {{"Origin", "http://evil.example"}}), 403},
      {"upgrade without origin", verb::get, "/__brelvo/ipc?window=main", upgrade, 403},
      {"upgrade for an unknown window", verb::get, "/__brelvo/ipc?window=nope",
       with(upgrade, {{"Origin", main.origin()}}), 404},
      {"socket address without upgrade", verb::get, "/__brelvo/ipc?window=main", {}, 426},
      {"open with a wrong token",
       verb::get,
       "/__brelvo/open?token=" + std::string(64, 'a'),
       {{"Cookie", ""}},
       403},
      {"open without a token", verb::get, "/__brelvo/open", {{"Cookie", ""}}, 403},
      {"open an unknown window",
       verb::get,
       "/__brelvo/open?token=" + shell_->token() + "&window=nope",
       {},
       404},
      {"unknown shell path", verb::get, "/__brelvo/nothing", {}, 404},
      {"missing asset", verb::get, "/assets/missing.js", {}, 404},
      {"no listing", verb::get, "/assets/", {}, 404},
      {"no file system", verb::get, "/../../etc/passwd", {}, 404},
      {"focus by GET", verb::get, "/__brelvo/focus-main", {}, 405},
      {"windows by POST", verb::post, "/__brelvo/windows", {}, 405},
      {"asset by POST", verb::post, "/index.html", {}, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse res = main.http(c.method, c.target, {}, c.headers);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_FALSE(res.body().empty());
    expect_common_headers(res);
  }
}

TEST_F(ShellTest, RefusalWithoutCookieSaysHowToOpen) {
  auto res = testing::raw_http(shell_->port(), verb::get, "/", {}, {{"Host", host()}});
  EXPECT_EQ(res.result_int(), 403u);
  EXPECT_TRUE(std::string(res[boost::beast::http::field::content_type]).starts_with("text/html"));
  EXPECT_NE(res.body().find("Open Brelvo from its own window or the URL it printed."),
            std::string::npos);
}

TEST_F(ShellTest, OpenSetsTheCookieAndLeavesTheTokenBehind) {
  struct Case {
    std::string label;
    std::string location;
  };
  for (const Case& c :
       {Case{"main", "/index.html"}, Case{"settings", "/index.html?window=settings"},
        Case{"updater", "/index.html?window=updater"}}) {
    SCOPED_TRACE(c.label);
    auto res = testing::raw_http(shell_->port(), verb::get,
                                 "/__brelvo/open?token=" + shell_->token() + "&window=" + c.label,
                                 {}, {{"Host", "localhost:" + std::to_string(shell_->port())}});
    EXPECT_EQ(res.result_int(), 302u);
    EXPECT_EQ(res[boost::beast::http::field::location], c.location);
    EXPECT_EQ(std::string(res[boost::beast::http::field::location]).find(shell_->token()),
              std::string::npos);
    EXPECT_EQ(res[boost::beast::http::field::set_cookie],
              "brelvo_session=" + shell_->token() + "; HttpOnly; SameSite=Strict; Path=/");
    expect_common_headers(res);
  }
  EXPECT_EQ(shell_->open_url(), "http://" + host() + "/__brelvo/open?token=" + shell_->token());
  EXPECT_EQ(shell_->open_url("settings"),
            "http://" + host() + "/__brelvo/open?token=" + shell_->token() + "&window=settings");
  EXPECT_EQ(shell_->token().size(), 64u);
}

TEST_F(ShellTest, OpenTakesAOneTimeTicketInPlaceOfTheToken) {
  // The address handed to another process (the browser) holds a ticket
  // that opens the session once, never the token.
  const std::string prefix = "http://" + host();
  auto get = [this](const std::string& url) {
    return testing::raw_http(shell_->port(), verb::get, url, {}, {{"Host", host()}});
  };
  const std::string first = shell_->ticket_url("settings");
  const std::string second = shell_->ticket_url();
  for (const std::string& url : {first, second}) {
    ASSERT_TRUE(url.starts_with(prefix + "/__brelvo/open?ticket=")) << url;
    EXPECT_EQ(url.find(shell_->token()), std::string::npos);
  }
  EXPECT_NE(first, second + "&window=settings");

  auto opened = get(first.substr(prefix.size()));
  EXPECT_EQ(opened.result_int(), 302u);
  EXPECT_EQ(opened[boost::beast::http::field::location], "/index.html?window=settings");
  EXPECT_EQ(opened[boost::beast::http::field::set_cookie],
            "brelvo_session=" + shell_->token() + "; HttpOnly; SameSite=Strict; Path=/");
  // Used up; the other ticket still serves, once.
  EXPECT_EQ(get(first.substr(prefix.size())).result_int(), 403u);
  EXPECT_EQ(get(second.substr(prefix.size())).result_int(), 302u);
  EXPECT_EQ(get(second.substr(prefix.size())).result_int(), 403u);
  for (const std::string& made_up :
       {std::string("/__brelvo/open?ticket="), "/__brelvo/open?ticket=" + std::string(64, 'a'),
        "/__brelvo/open?ticket=" + shell_->token().substr(0, 32)}) {
    SCOPED_TRACE(made_up);
    auto refused = get(made_up);
    EXPECT_EQ(refused.result_int(), 403u);
    EXPECT_TRUE(refused[boost::beast::http::field::set_cookie].empty());
  }
}

TEST_F(ShellTest, ServesAssetsCompressedOrPlain) {
  auto& main = page();
  const std::string patched = [] {
    std::string html(kIndexHtml);
    html.insert(html.find("<script type=\"module\""),
                "<script src=\"/__brelvo/bridge.js\"></script>");
    return html;
  }();
  const std::string plain_patched = [] {
    std::string html(kPlainHtml);
    html.insert(html.find("</head>"), "<script src=\"/__brelvo/bridge.js\"></script>");
    return html;
  }();
  struct Case {
    std::string name;
    std::string target;
    std::string accept;
    bool gzip;
    std::string body;
    std::string cache;
  };
  const std::vector<Case> cases = {
      {"page, gzip", "/index.html", "gzip, deflate, br", true, patched, "no-cache"},
      {"page, identity", "/index.html", "", false, patched, "no-cache"},
      {"root is the page", "/?window=settings", "identity", false, patched, "no-cache"},
      {"gzip refused", "/index.html", "gzip;q=0, identity", false, patched, "no-cache"},
      {"page without module script", "/plain.html", "gzip", true, plain_patched, "no-cache"},
      {"hashed asset, gzip", "/assets/x.js", "gzip", true, std::string(kScript),
       "public, max-age=31536000, immutable"},
      {"hashed asset, identity", "/assets/x.js?v=2", "", false, std::string(kScript),
       "public, max-age=31536000, immutable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = main.http(verb::get, c.target, {}, {{"Accept-Encoding", c.accept}});
    ASSERT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res["Content-Encoding"], c.gzip ? "gzip" : "");
    EXPECT_EQ(c.gzip ? testing::gzip_decompress(res.body()) : res.body(), c.body);
    EXPECT_EQ(res["Cache-Control"], c.cache);
    expect_common_headers(res);
  }
}

TEST_F(ShellTest, HtmlCarriesTheStrictPolicy) {
  auto& main = page();
  const std::string port = std::to_string(shell_->port());
  auto res = main.http(verb::get, "/");
  EXPECT_EQ(res["Content-Security-Policy"],
            "default-src 'self'; script-src 'self'; worker-src 'self' blob:; connect-src 'self' "
            "ws://127.0.0.1:" +
                port + " ws://localhost:" + port +
                "; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; object-src "
                "'none'; base-uri 'none'; frame-ancestors 'none'");
  expect_common_headers(res);
}

TEST_F(ShellTest, ServesTheBridgeScript) {
  auto& main = page();
  auto res = main.http(verb::get, "/__brelvo/bridge.js");
  ASSERT_EQ(res.result_int(), 200u);
  EXPECT_TRUE(std::string(res["Content-Type"]).starts_with("text/javascript"));
  for (const char* part : {"__BRELVO_SHELL__", "/__brelvo/ipc?window=", "invoke", "listen",
                           "onWindowState", "windowState"}) {
    EXPECT_NE(res.body().find(part), std::string::npos) << part;
  }
  EXPECT_EQ(res.body().find("eval("), std::string::npos);
  EXPECT_EQ(res.body().find("innerHTML"), std::string::npos);
}

}  // namespace
}  // namespace brelvo::shell
