// HAR import: a file as a browser writes it, every error text, the lenient
// conversion of odd entries, storing into a real store (also when the store
// fails part way), and the round trip through the export.
#include "har/import.h"

#include <limits>

#include "har/export.h"
#include "har_test_support.h"
#include "platform/base64.h"
#include "support/tree_paths.h"

namespace brelvo::har::testing {
namespace {

const fs::path kBrowserHar = fs::path(brelvo::testing::source_dir()) / "tests/har/data/browser.har";

// Converts a document whose entries are `entries_json` (a JSON array's inside).
ParsedHar convert_entries(const std::string& entries_json) {
  auto parsed = parse_har_text(R"({"log":{"entries":[)" + entries_json + "]}}");
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? std::move(*parsed) : ParsedHar{};
}

// The flow of one entry; fails the test when it is skipped.
model::Flow convert_one(const std::string& entry_json) {
  ParsedHar parsed = convert_entries(entry_json);
  EXPECT_EQ(parsed.flows.size(), 1u) << entry_json;
  return parsed.flows.empty() ? model::Flow{} : parsed.flows[0];
}

std::string entry_with_url(const std::string& url) { return R"({"request":{"url":)" + url + "}}"; }

TEST_F(HarTest, ImportsAFileAsABrowserWritesIt) {
  auto imported = import_file(kBrowserHar.string(), store());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(*imported, (HarImport{4, 2, {"2 entries skipped (missing or unsupported URL)"}}));
  EXPECT_EQ(
      imported->body(),
      R"j({"imported":4,"skipped":2,"notes":["2 entries skipped (missing or unsupported URL)"]})j");

  const std::vector<model::Flow> flows = stored();  // newest first
  ASSERT_EQ(flows.size(), 4u);
  for (const model::Flow& flow : flows) {
    EXPECT_EQ(flow.origin, "import");
    EXPECT_EQ(flow.id.size(), 36u);
    EXPECT_EQ(flow.id[14], '4');
    EXPECT_FALSE(flow.response_body_truncated);
    EXPECT_TRUE(flow.rule_hits.empty());
    EXPECT_EQ(flow.comment, "");
  }

  const model::Flow& page = flows[3];
  EXPECT_EQ(page.method, "GET");
  EXPECT_EQ(page.scheme, "https");
  EXPECT_EQ(page.host, "shop.example.com");
  EXPECT_EQ(page.port, 443);
  EXPECT_EQ(page.path, "/checkout?step=2&coupon=SPRING%2024");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.started_at, 1714979289123);
  EXPECT_EQ(page.duration_ms, 216u);
  EXPECT_EQ(page.request_size, 0u);
  EXPECT_EQ(page.response_size, 39u);
  EXPECT_EQ(page.request_headers.size(), 4u);
  EXPECT_EQ(page.request_headers[0], (model::Header{":authority", "shop.example.com"}));
  EXPECT_EQ(page.response_headers[1], (model::Header{"set-cookie", "seen=1; Path=/; Secure"}));
  EXPECT_EQ(page.response_body, "<!doctype html><p>Grüße, Käufer!</p>");
  EXPECT_EQ(page.response_body_base64, "");
  EXPECT_EQ(page.timing, (model::Timing{11, 45, 30, 120, 37}));
  EXPECT_FALSE(page.websocket);
  EXPECT_FALSE(page.error);

  const model::Flow& order = flows[2];
  EXPECT_EQ(order.method, "POST");
  EXPECT_EQ(order.path, "/api/order");
  EXPECT_EQ(order.request_body, "item=42&qty=2&note=gift+wrap%21");
  EXPECT_EQ(order.request_size, 33u);  // the file's bodySize wins over the text's 31 bytes
  EXPECT_EQ(order.response_body, "{\"ok\":true}");
  EXPECT_EQ(order.response_size, 245u);
  EXPECT_EQ(order.status, 201);
  EXPECT_EQ(order.timing, (model::Timing{std::nullopt, std::nullopt, std::nullopt, 80, 7}));
  EXPECT_EQ(order.duration_ms, 88u);

  const model::Flow& pixel = flows[1];
  EXPECT_EQ(pixel.host, "cdn.example.com");
  EXPECT_EQ(pixel.port, 8443);
  EXPECT_EQ(pixel.path, "/img/pixel.png");
  EXPECT_EQ(pixel.response_body, "");
  EXPECT_EQ(
      pixel.response_body_base64,
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5Er"
      "kJggg==");
  EXPECT_EQ(platform::base64::decode(pixel.response_body_base64)->size(), 70u);
  EXPECT_EQ(pixel.request_size, 212u);
  EXPECT_EQ(pixel.response_size, 230u);
  EXPECT_EQ(pixel.duration_ms, 13u);
  EXPECT_EQ(pixel.timing, (model::Timing{0, 0, std::nullopt, 11, 1}));

  const model::Flow& live = flows[0];
  EXPECT_EQ(live.scheme, "wss");
  EXPECT_EQ(live.port, 443);
  EXPECT_EQ(live.path, "/live");
  EXPECT_EQ(live.status, 101);
  EXPECT_TRUE(live.websocket);
  EXPECT_EQ(live.request_size, 402u);
  EXPECT_EQ(live.response_size, 129u);
  EXPECT_EQ(live.response_body, "");
  EXPECT_EQ(live.timing, (model::Timing{std::nullopt, std::nullopt, std::nullopt, 3, 1801}));

  // Importing again stores every entry again, with new ids.
  ASSERT_TRUE(import_file(kBrowserHar.string(), store()).ok());
  EXPECT_EQ(store().flow_count().value(), 8);
}

TEST_F(HarTest, ImportErrorTexts) {
  const fs::path dir = file("a-directory");
  fs::create_directories(dir);
  const fs::path latin1 = file("latin1.har");
  write_bytes(latin1, "{\"log\":{\"entries\":[],\"comment\":\"caf\xE9\"}}");
  const fs::path after = file("after.har");
  write_bytes(after, "{\"log\":{\"entries\":[]}}\xFF");
  const fs::path bom = file("bom.har");
  write_bytes(bom, "\xEF\xBB\xBF{\"log\":{\"entries\":[]}}");
  const fs::path unreadable = file("unreadable.har");
  write_bytes(unreadable, "{}");
  fs::permissions(unreadable, fs::perms::none);
  const bool running_as_root = ::geteuid() == 0;

  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases = {
      {"", "Import path is required"},
      {"  \n ", "Import path is required"},
      {"relative.har", "Import path must be an absolute file path"},
      {"~/x.har", "Import path must be an absolute file path"},
      {file("missing.har").string(),
       "Cannot read " + file("missing.har").string() + ": No such file or directory (os error 2)"},
      {dir.string(), dir.string() + " is not a file"},
      {latin1.string(), "Cannot read " + latin1.string() + ": the file is not valid UTF-8 text"},
      {after.string(), "Cannot read " + after.string() + ": the file is not valid UTF-8 text"},
      {bom.string(), "Not valid JSON: expected value at line 1 column 1"},
  };
  if (!running_as_root)
    cases.push_back({unreadable.string(),
                     "Cannot read " + unreadable.string() + ": Permission denied (os error 13)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto imported = import_file(c.path, store());
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error(), c.error);
  }

  // A directory reached through a symbolic link is still a directory.
  fs::create_directory_symlink(dir, file("link"));
  auto imported = import_file(file("link").string(), store());
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), file("link").string() + " is not a file");
}

TEST_F(HarTest, DocumentShapeAndTypeErrorsStoreNothing) {
  const std::string shape = "Not a HAR file: expected a log.entries[] array";
  const std::pair<const char*, std::string> cases[] = {
      {"{}", shape},
      {"[]", shape},
      {R"({"log":{}})", shape},
      {R"({"log":[]})", shape},
      {R"({"log":{"entries":{}}})", shape},
      {R"({"log":{"entries":null}})", shape},
      {R"({"log":{"entries":[]},"log":{"entries":5}})", shape},
      {R"({"log":{"entries":[{}]} } x)", "Not valid JSON: trailing characters at line 1 column 31"},
      {"", "Not valid JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"log":{"entries":[{"request":{"url":"http://a/"}},{"time":"12"}]}})",
       "Not a HAR file: invalid type: string \"12\", expected f64"},
      {R"({"log":{"entries":[{"request":{"url":"http://a/"}},{"response":{"status":200.0}}]}})",
       "Not a HAR file: invalid type: floating point `200.0`, expected i64"},
      {R"({"log":{"entries":[{"response":{"status":null}}]}})",
       "Not a HAR file: invalid type: null, expected i64"},
      {R"({"log":{"version":1,"entries":[]}})",
       "Not a HAR file: invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const fs::path path = file("doc.har");
    write_bytes(path, text);
    auto imported = import_file(path.string(), store());
    ASSERT_FALSE(imported.ok());
    if (std::string_view(error).starts_with("Not valid JSON: ")) {
      // The reader's wording after the prefix is its own.
      EXPECT_TRUE(imported.error().starts_with("Not valid JSON: ")) << imported.error();
    } else {
      EXPECT_EQ(imported.error(), error);
    }
  }
  EXPECT_EQ(store().flow_count().value(), 0);

  // An empty entries array imports nothing and succeeds.
  write_bytes(file("empty.har"), R"({"log":{"entries":[]}})");
  auto imported = import_file(file("empty.har").string(), store());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(*imported, HarImport{});
  EXPECT_EQ(imported->body(), R"({"imported":0,"skipped":0,"notes":[]})");
}

TEST(HarConvert, UnusableUrlsAreSkippedAndCounted) {
  ParsedHar parsed = convert_entries(
      entry_with_url(R"("")") + "," + R"({"request":{}})" + "," + entry_with_url(R"("/a/b")") +
      "," + entry_with_url(R"("ftp://h/f")") + "," + entry_with_url(R"("about:blank")") + "," +
      entry_with_url(R"("file:///etc/passwd")") + "," + entry_with_url(R"("http://[::1/")") + "," +
      entry_with_url(R"("http://a.test/1")") + "," + entry_with_url(R"(" wss://b.test/2 ")"));
  ASSERT_EQ(parsed.flows.size(), 2u);
  EXPECT_EQ(parsed.skipped, 7u);
  EXPECT_EQ(parsed.notes,
            (std::vector<std::string>{"7 entries skipped (missing or unsupported URL)"}));
  EXPECT_EQ(parsed.flows[0].host, "a.test");
  EXPECT_EQ(parsed.flows[1].host, "b.test");

  // A skipped entry's bodies are never decoded, so never counted.
  parsed = convert_entries(
      R"({"request":{"url":"ftp://h/"},"response":{"content":{"text":"%%%","encoding":"base64"}}})");
  EXPECT_EQ(parsed.skipped, 1u);
  EXPECT_EQ(parsed.notes.size(), 1u);
}

TEST_F(HarTest, EntriesWithLineBreaksOrNulInTheirHeadTextsAreSkipped) {
  // Each entry alone in a file: texts that would end a head line early
  // (and so let a replay or an answer made from the flow carry a second
  // message) skip the entry; the same bytes in a body, the URL or a
  // surrounding blank are harmless.
  struct Case {
    const char* name;
    std::string request;   // the request object's members after the URL
    std::string response;  // the response object's members
    bool kept;
  };
  const Case cases[] = {
      {"value with CR LF",
       R"("headers":[{"name":"X-A","value":"1\r\nContent-Length: 0\r\n\r\nDELETE /admin HTTP/1.1"}])",
       "", false},
      {"value with LF", R"("headers":[{"name":"X-A","value":"1\nX-B: 2"}])", "", false},
      {"value with CR", R"("headers":[{"name":"X-A","value":"1\r"}])", "", false},
      {"value with NUL", R"("headers":[{"name":"X-A","value":"a\u0000b"}])", "", false},
      {"name with CR LF", R"("headers":[{"name":"X-A\r\nX-B","value":"1"}])", "", false},
      {"name with NUL", R"("headers":[{"name":"X\u0000","value":"1"}])", "", false},
      {"method with CR LF", R"("method":"GET /admin HTTP/1.1\r\nX-Skip:")", "", false},
      {"method with NUL", R"("method":"GE\u0000T")", "", false},
      {"response value with CR LF", "",
       R"("headers":[{"name":"Set-Cookie","value":"a=1\r\nX-Injected: 1"}])", false},
      {"response name with LF", "", R"("headers":[{"name":"X\nY","value":"1"}])", false},
      {"method trimmed of its line break", R"("method":" post\r\n")", "", true},
      {"line breaks in the bodies", R"("postData":{"text":"a\r\n\r\nGET / HTTP/1.1\r\n"})",
       R"("content":{"text":"\r\n\u0000"})", true},
      {"tab and other controls", R"("headers":[{"name":"X-A","value":"a\tb\u0001"}])", "", true},
  };
  std::size_t stored_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = std::string(R"({"url":"http://h.test/innocent")") +
                                (c.request.empty() ? "" : ",") + c.request + "}";
    const std::string entry = R"({"request":)" + request + R"(,"response":{"status":200)" +
                              (c.response.empty() ? "" : ",") + c.response + "}}";
    const fs::path path = file("texts.har");
    write_bytes(path, R"({"log":{"entries":[)" + entry + "]}}");
    auto imported = import_file(path.string(), store());
    ASSERT_TRUE(imported.ok()) << imported.error();
    if (c.kept) {
      EXPECT_EQ(*imported, (HarImport{1, 0, {}}));
      ++stored_before;
    } else {
      EXPECT_EQ(*imported,
                (HarImport{0, 1, {"1 entries skipped (CR, LF or NUL in the method or a header)"}}));
    }
    EXPECT_EQ(stored().size(), stored_before);
  }
  const std::vector<model::Flow> flows = stored();  // newest first
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[2].method, "POST");
  EXPECT_EQ(flows[1].request_body, "a\r\n\r\nGET / HTTP/1.1\r\n");
  EXPECT_EQ(flows[0].request_headers, (model::HeaderList{{"X-A", "a\tb\x01"}}));
}

TEST(HarConvert, TextSkipsAreCountedBesideUrlSkips) {
  // In file order: each reason has its own note, the URL's first; the
  // skipped count holds both; a skipped entry's bodies are not decoded.
  ParsedHar parsed =
      convert_entries(entry_with_url(R"("ftp://h/")") + "," +
                      R"({"request":{"url":"http://h/1","headers":[{"name":"X","value":"\r\n"}]},)"
                      R"("response":{"content":{"text":"%%%","encoding":"base64"}}})" +
                      "," + R"({"request":{"url":"http://h/2","method":"A\nB"}})" + "," +
                      entry_with_url(R"("http://h/kept")"));
  ASSERT_EQ(parsed.flows.size(), 1u);
  EXPECT_EQ(parsed.flows[0].path, "/kept");
  EXPECT_EQ(parsed.skipped, 3u);
  EXPECT_EQ(parsed.skipped_texts, 2u);
  EXPECT_EQ(parsed.notes, (std::vector<std::string>{
                              "1 entries skipped (missing or unsupported URL)",
                              "2 entries skipped (CR, LF or NUL in the method or a header)"}));
}

TEST(HarConvert, UrlPartsFollowTheUrlStandard) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"HTTP://MyHost:80/a b?x=1#top", "http", "myhost", 80, "/a%20b?x=1"},
      {"http://h/p?", "http", "h", 80, "/p?"},
      {"https://h", "https", "h", 443, "/"},
      {"http://h:8080/", "http", "h", 8080, "/"},
      {"https://h:443/x", "https", "h", 443, "/x"},
      {"ws://h:81/s", "ws", "h", 81, "/s"},
      {"http://[::1]:9000/a/../b", "http", "[::1]", 9000, "/b"},
      {"https://B\xC3\xBC"
       "cher.example/",
       "https", "xn--bcher-kva.example", 443, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    model::Flow flow = convert_one(entry_with_url(std::string("\"") + c.url + "\""));
    EXPECT_EQ(flow.scheme, c.scheme);
    EXPECT_EQ(flow.host, c.host);
    EXPECT_EQ(flow.port, c.port);
    EXPECT_EQ(flow.path, c.path);
  }
}

TEST(HarConvert, MethodStatusAndWebSocketFlag) {
  struct Case {
    std::string entry;
    std::string method;
    std::optional<std::uint16_t> status;
    bool websocket;
  };
  const Case cases[] = {
      {R"({"request":{"url":"http://h/","method":"  post\t"}})", "POST", {}, false},
      {R"({"request":{"url":"http://h/","method":""}})", "GET", {}, false},
      {R"({"request":{"url":"http://h/","method":" \u3000 "}})", "GET", {}, false},
      {R"({"request":{"url":"http://h/"}})", "GET", {}, false},
      {R"({"request":{"url":"http://h/","method":"stra\u00dfe"}})", "STRASSE", {}, false},
      {R"({"request":{"url":"http://h/"},"response":{"status":0}})", "GET", {}, false},
      {R"({"request":{"url":"http://h/"},"response":{"status":-1}})", "GET", {}, false},
      {R"({"request":{"url":"http://h/"},"response":{"status":99999}})", "GET", 65535, false},
      {R"({"request":{"url":"http://h/"},"response":{"status":101}})", "GET", 101, true},
      {R"({"request":{"url":"ws://h/"},"_brelvo":{"websocket":false}})", "GET", {}, true},
      {R"({"request":{"url":"http://h/"},"_brelvo":{"websocket":true}})", "GET", {}, true},
      {R"({"request":{"url":"http://h/"},"_brelvo":{"websocket":null}})", "GET", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    model::Flow flow = convert_one(c.entry);
    EXPECT_EQ(flow.method, c.method);
    EXPECT_EQ(flow.status, c.status);
    EXPECT_EQ(flow.websocket, c.websocket);
  }
}

TEST(HarConvert, BodiesDecodeLeniently) {
  std::uint64_t failures = 0;
  const std::string binary_base64 = platform::base64::encode("\xFF\xFE");
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> encoding;
    DecodedBody want;
    std::uint64_t failures;
  };
  const Case cases[] = {
      {"aGVsbG8=", "BASE64", {"hello", ""}, 0},
      {"aGVs\r\nbG8=trailing", "Base64", {"hello", ""}, 0},
      {"//4=", "base64", {"", "//4="}, 0},
      {"/ / 4", "base64", {"", "//4="}, 0},  // canonical form, padding added
      {"%%%", "base64", {"", ""}, 1},
      {"%%%", std::nullopt, {"%%%", ""}, 0},
      {"aGVsbG8=", " base64", {"aGVsbG8=", ""}, 0},
      {"aGVsbG8=", "gzip", {"aGVsbG8=", ""}, 0},
      {std::nullopt, "base64", {"", ""}, 0},
      {std::nullopt, std::nullopt, {"", ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>") + " / " + c.encoding.value_or("<none>"));
    failures = 0;
    EXPECT_EQ(decode_har_body(c.text, c.encoding, failures), c.want);
    EXPECT_EQ(failures, c.failures);
  }
  EXPECT_EQ(binary_base64, "//4=");

  // Failed bodies are counted across an import, request and response apart.
  ParsedHar parsed = convert_entries(
      R"({"request":{"url":"http://h/","postData":{"text":"%","encoding":"base64"}},
          "response":{"content":{"text":"%","encoding":"base64"}}},
         {"request":{"url":"http://h/"},"response":{"content":{"text":"_","encoding":"base64"}}},
         {"request":{"url":"nope"}})");
  ASSERT_EQ(parsed.flows.size(), 2u);
  EXPECT_EQ(parsed.notes,
            (std::vector<std::string>{"1 entries skipped (missing or unsupported URL)",
                                      "3 base64 bodies could not be decoded and were omitted"}));
  EXPECT_EQ(parsed.flows[0].request_body, "");
  EXPECT_EQ(parsed.flows[0].response_body, "");

  // A form given only as parameters has no body text.
  model::Flow form = convert_one(R"({"request":{"url":"http://h/","method":"POST",
      "postData":{"mimeType":"application/x-www-form-urlencoded","params":[{"name":"a","value":"1"}]}}})");
  EXPECT_EQ(form.request_body, "");
  EXPECT_EQ(form.request_size, 0u);
}

TEST(HarConvert, SizesDurationsTimingsAndStartTimes) {
  auto request_size = [](const std::string& request_keys, const std::string& meta = "null") {
    return convert_one(R"({"request":{"url":"http://h/","postData":{"text":"abc"},)" +
                       request_keys + R"(},"_brelvo":)" + meta + "}")
        .request_size;
  };
  EXPECT_EQ(request_size(R"("headersSize":-1,"bodySize":-1)"), 3u);
  EXPECT_EQ(request_size(R"("headersSize":100,"bodySize":0)"), 103u);
  EXPECT_EQ(request_size(R"("headersSize":0,"bodySize":50)"), 50u);
  EXPECT_EQ(request_size(R"("bodySize":50)", R"({"requestSize":-5})"), 0u);
  EXPECT_EQ(request_size(R"("bodySize":50)", R"({"requestSize":7})"), 7u);
  // The sum of two large sizes neither wraps nor overflows.
  EXPECT_EQ(request_size(R"("headersSize":9223372036854775807,"bodySize":9223372036854775807)"),
            18446744073709551614u);
  model::Flow binary = convert_one(
      R"({"request":{"url":"http://h/"},"response":{"content":{"text":"//4=","encoding":"base64"},
          "headersSize":10}})");
  EXPECT_EQ(binary.response_size, 12u);

  auto duration = [](const std::string& keys) {
    return convert_one(R"({"request":{"url":"http://h/"})" + keys + "}").duration_ms;
  };
  EXPECT_EQ(duration(R"(,"time":12.5)"), 13u);
  EXPECT_EQ(duration(R"(,"time":0.4)"), 0u);
  EXPECT_EQ(duration(R"(,"time":-1)"), std::nullopt);
  EXPECT_EQ(duration(""), std::nullopt);
  EXPECT_EQ(duration(R"(,"time":1e300)"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(duration(R"(,"time":3,"_brelvo":{"durationMs":7})"), 7u);
  EXPECT_EQ(duration(R"(,"time":3,"_brelvo":{"durationMs":-5})"), 3u);

  auto timing = [](const std::string& timings) {
    return convert_one(R"({"request":{"url":"http://h/"},"timings":)" + timings + "}").timing;
  };
  EXPECT_EQ(timing(R"({"dns":-1,"connect":10.5})"),
            (model::Timing{std::nullopt, 11, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(timing(R"({"blocked":5,"dns":-1,"connect":-1,"send":4,"wait":-1,"receive":-1})"),
            std::nullopt);
  EXPECT_EQ(timing(R"({"ssl":0})"),
            (model::Timing{std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(timing(R"({"ssl":-0.4,"wait":0.4,"receive":1e25})"),
            (model::Timing{std::nullopt, std::nullopt, std::nullopt, 0,
                           std::numeric_limits<std::uint64_t>::max()}));

  auto started = [](const std::string& keys) {
    return convert_one(R"({"request":{"url":"http://h/"})" + keys + "}").started_at;
  };
  EXPECT_EQ(started(R"(,"startedDateTime":"1970-01-01T00:00:01.5Z")"), 1500);
  EXPECT_EQ(started(R"(,"startedDateTime":"2024-01-02T03:04:05.Z")"), 0);
  EXPECT_EQ(started(R"(,"startedDateTime":"")"), 0);
  EXPECT_EQ(started(R"(,"startedDateTime":"2024-01-02T03:04:05Z","_brelvo":{"startedAt":-7})"), -7);
  EXPECT_EQ(started(R"(,"startedDateTime":"1970-01-01T00:00:01Z","_brelvo":{"startedAt":null})"),
            1000);

  model::Flow meta = convert_one(
      R"({"request":{"url":"http://h/"},"_brelvo":{"origin":"live","error":"upstream-tls: bad"}})");
  EXPECT_EQ(meta.origin, "import");
  EXPECT_EQ(meta.error, "upstream-tls: bad");
}

// The one-pass reading of parse_har_text against the whole-document path
// (parse, read_har, convert) on documents with repeated keys, odd entries and
// errors after the entries: same flows (but for their new ids), counts,
// notes and errors.
TEST(HarConvert, OnePassReadingMatchesTheWholeDocumentPath) {
  const auto last = [](model::json::Value& object, std::string_view key) {
    model::json::Value* found = nullptr;
    for (auto& member : object.members)
      if (member.key == key) found = &member.value;
    return found;
  };
  const auto whole = [&](std::string_view text) -> Result<ParsedHar> {
    using model::json::Type;
    auto value = model::json::parse(text);
    if (!value) return Error{"Not valid JSON: " + value.error()};
    model::json::Value* log = value->type == Type::Object ? last(*value, "log") : nullptr;
    model::json::Value* entries =
        log && log->type == Type::Object ? last(*log, "entries") : nullptr;
    if (!entries || entries->type != Type::Array)
      return Error{"Not a HAR file: expected a log.entries[] array"};
    auto har = read_har(*value);
    if (!har) return Error{"Not a HAR file: " + har.error()};
    return convert(std::move(*har));
  };
  const std::string good =
      R"({"request":{"method":" post ","url":"https://a.example/x?q=\"1\"","headers":[{"name":"N","value":"\u00e9\\"}],)"
      R"("postData":{"text":"AAEC","encoding":"base64"}},"response":{"status":201,"content":{"text":"aGk=","encoding":"Base64"}},)"
      R"("timings":{"dns":1.5,"ssl":2},"_brelvo":{"startedAt":-5,"error":"e","websocket":true},"x":[{"y":[]}]})";
  const std::string array_form = R"(["2024-05-06T07:08:09.5Z",12.5,["GET","http://b.example/"]])";
  const std::string cases[] = {
      R"({"log":{"entries":[)" + good + "," + array_form +
          R"(,{},{"request":{"url":"ftp://c/"}}]}})",
      R"({"log":{"version":"1.2","entries":[)" + good + R"(],"comment":"after"},"extra":[1]})",
      R"({"log":{"entries":5,"entries":[)" + good + R"(]}})",
      R"({"log":{"entries":[)" + good + R"(],"entries":[)" + array_form + R"(]}})",
      R"({"log":{"entries":[)" + good + R"(]},"log":{"entries":[)" + array_form + R"(]}})",
      R"({"log":{"entries":[)" + good + R"(]},"log":{"entries":[]}})",
      R"({"log":{"entries":[{"request":{"url":"http://a/","postData":{"text":"!!","encoding":"base64"}}}]}})",
      R"({"log":{"entries":[)" + good + R"(],"comment":5}})",
      R"({"log":{"entries":[)" + good + R"(,{"time":"1"}],"version":7}})",
      R"({"log":{"version":7,"entries":[)" + good + R"(,{"time":"1"}]}})",
      R"({"log":{"entries":[)" + good + R"(]},"log":5})",
      R"({"log":{"entries":[)" + good + R"(,]}})",
      R"({"log":{"entries":[)" + good + R"(]}}})",
      R"({"log":{"entries":[]}})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto want = whole(text);
    auto got = parse_har_text(text);
    ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? want.error() : got.error());
    if (!got.ok()) {
      EXPECT_EQ(got.error(), want.error());
      continue;
    }
    ASSERT_EQ(got->flows.size(), want->flows.size());
    for (std::size_t i = 0; i < got->flows.size(); ++i) {
      model::Flow a = got->flows[i], b = want->flows[i];
      EXPECT_NE(a.id, b.id);
      a.id = b.id = "";
      EXPECT_EQ(a, b) << i;
    }
    EXPECT_EQ(got->skipped, want->skipped);
    EXPECT_EQ(got->notes, want->notes);
  }
}

TEST_F(HarTest, StoreFailureKeepsTheFlowsStoredBefore) {
  std::string entries;
  for (int i = 1; i <= 5; ++i) {
    if (i > 1) entries += ",";
    entries += R"({"request":{"url":"http://h/)" + std::to_string(i) +
               R"("},"_brelvo":{"startedAt":)" + std::to_string(i) + "}}";
  }
  write_bytes(file("five.har"), R"({"log":{"entries":[)" + entries + "]}}");
  exec_sql(
      db_path(),
      "CREATE TRIGGER refuse_third BEFORE INSERT ON flows WHEN NEW.data LIKE '%\"path\":\"/3\"%' "
      "BEGIN SELECT RAISE(ABORT, 'third flow refused'); END;");
  auto imported = import_file(file("five.har").string(), store());
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error(), "third flow refused");
  const auto flows = stored();
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[0].path, "/2");
  EXPECT_EQ(flows[1].path, "/1");
}

TEST_F(HarTest, LargeImportIsStoredInEntryOrder) {
  std::string entries;
  const int count = 1000;
  for (int i = 0; i < count; ++i) {
    if (i > 0) entries += ",";
    entries += R"({"request":{"url":"https://h.test/)" + std::to_string(i) +
               R"("},"startedDateTime":"2024-01-01T00:00:00Z","response":{"content":{"text":")" +
               std::string(static_cast<std::size_t>(i % 7) * 100, 'x') + "\"}}}";
  }
  write_bytes(file("many.har"), R"({"log":{"entries":[)" + entries + "]}}");
  auto imported = import_file(file("many.har").string(), store());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->imported, static_cast<std::uint64_t>(count));
  // Equal start times: newest row first, so the file's last entry leads.
  const auto flows = stored();
  ASSERT_EQ(flows.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(flows[static_cast<std::size_t>(i)].path, "/" + std::to_string(count - 1 - i));
}

TEST_F(HarTest, ExportThenImportKeepsTheFlowFields) {
  std::vector<model::Flow> originals;
  model::Flow text = make_flow("text", 1700000000123);
  text.method = "POST";
  text.path = "/search?q=a+b&lang=de";
  text.request_headers = {{"Content-Type", "application/json"}, {"X-Dup", "1"}, {"X-Dup", "2"}};
  text.request_body = "{\"q\":\"grüße\"}";
  text.request_size = 999;
  text.response_size = 12345;
  text.timing = model::Timing{1, 2, 3, 4, 5};
  originals.push_back(text);

  model::Flow binary = make_flow("binary", 1700000000456);
  binary.scheme = "http";
  binary.port = 8080;
  binary.response_body.clear();
  binary.response_body_base64 =
      platform::base64::encode(std::string("\x89PNG\r\n\x1a\n\x00\xFF", 10));
  binary.status = 404;
  binary.duration_ms.reset();
  binary.error = "upstream-read: connection reset";
  originals.push_back(binary);

  model::Flow ws = make_flow("ws", -5000);
  ws.scheme = "wss";
  ws.status = 101;
  ws.websocket = true;
  ws.response_body.clear();
  ws.timing = model::Timing{std::nullopt, std::nullopt, 7, std::nullopt, std::nullopt};
  ws.origin = "replay";
  originals.push_back(ws);

  model::Flow no_status = make_flow("pending", 1700000001000);
  no_status.status.reset();
  no_status.response_body.clear();
  no_status.response_size = 0;
  originals.push_back(no_status);

  for (const auto& flow : originals) ASSERT_TRUE(store().add_flow(flow).ok());
  const fs::path path = file("round.har");
  auto exported = export_file(path.string(), "", store());
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_EQ(exported->exported, 4u);
  EXPECT_EQ(exported->websocket, 1u);
  ASSERT_TRUE(store().clear().ok());

  auto imported = import_file(path.string(), store());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(*imported, (HarImport{4, 0, {}}));

  for (const model::Flow& original : originals) {
    SCOPED_TRACE(original.id);
    model::Flow back;
    for (const model::Flow& flow : stored())
      if (flow.started_at == original.started_at) back = flow;
    ASSERT_FALSE(back.id.empty());
    EXPECT_NE(back.id, original.id);
    EXPECT_EQ(back.origin, "import");
    // Every field the HAR carries comes back unchanged.
    model::Flow expected = original;
    expected.id = back.id;
    expected.origin = "import";
    expected.seq = back.seq;
    EXPECT_EQ(back, expected);
  }

  // The chosen-flows export reads back the same way.
  ASSERT_TRUE(export_ids_file(file("ids.har").string(), {stored()[0].id}, store()).ok());
  ASSERT_TRUE(import_file(file("ids.har").string(), store()).ok());
  EXPECT_EQ(store().flow_count().value(), 5);
}

}  // namespace
}  // namespace brelvo::har::testing
