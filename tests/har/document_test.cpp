// The HAR records: reading rules (defaults, nulls, wrong types, array form,
// unknown and repeated keys), the exact pretty text and the name/value list
// builders.
#include "har/document.h"

#include <gtest/gtest.h>

namespace brelvo::har {
namespace {

Result<Har> read_text(std::string_view text) {
  auto value = model::json::parse(text);
  if (!value) return Error{"parse: " + value.error()};
  return read_har(*value);
}

// Reads a document whose only entry is `entry_json`.
Result<HarEntry> read_one(const std::string& entry_json) {
  auto har = read_text(R"({"log":{"entries":[)" + entry_json + "]}}");
  if (!har) return std::move(har).take_error();
  if (har->log.entries.size() != 1) return Error{"not one entry"};
  return std::move(har->log.entries[0]);
}

TEST(HarRead, EmptyLogAndEmptyEntryTakeDefaults) {
  auto har = read_text(R"({"log":{}})");
  ASSERT_TRUE(har.ok()) << har.error();
  EXPECT_EQ(har->log.version, "1.2");
  EXPECT_FALSE(har->log.creator);
  EXPECT_TRUE(har->log.entries.empty());
  EXPECT_FALSE(har->log.comment);

  auto entry = read_one("{}");
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(entry->started_date_time, "");
  EXPECT_FALSE(entry->time);
  EXPECT_EQ(entry->request, HarRequest{});
  EXPECT_EQ(entry->response, HarResponse{});
  EXPECT_EQ(entry->response.status, 0);
  EXPECT_EQ(entry->timings, HarTimings{});
  EXPECT_EQ(entry->timings.dns, -1.0);
  EXPECT_FALSE(entry->timings.ssl);
  EXPECT_TRUE(entry->cache.is_null());
  EXPECT_FALSE(entry->brelvo);
}

TEST(HarRead, OptionalsAcceptNullAndNumbersAcceptIntegers) {
  auto entry = read_one(R"({"time":12,"timings":{"ssl":null,"wait":7.5},"request":{"postData":null},
      "_brelvo":{"websocket":false},"serverIPAddress":null})");
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(entry->time, 12.0);
  EXPECT_FALSE(entry->timings.ssl);
  EXPECT_EQ(entry->timings.wait, 7.5);
  EXPECT_FALSE(entry->request.post_data);
  ASSERT_TRUE(entry->brelvo);
  EXPECT_EQ(entry->brelvo->websocket, std::optional<bool>(false));
  EXPECT_FALSE(entry->brelvo->started_at);

  for (const char* meta : {R"("_brelvo":null)", R"("_brelvo":{})", R"("x":1)"}) {
    SCOPED_TRACE(meta);
    auto e = read_one(std::string("{") + meta + "}");
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(e->brelvo.value_or(BrelvoMeta{}), BrelvoMeta{});
  }
  auto fractional = read_one(R"({"time":12.5})");
  ASSERT_TRUE(fractional.ok());
  EXPECT_EQ(fractional->time, 12.5);
}

TEST(HarRead, WrongTypesFailTheWholeRead) {
  struct Case {
    const char* entry;
    const char* error;
  };
  const Case cases[] = {
      {R"({"timings":{"dns":null}})", "invalid type: null, expected f64"},
      {R"({"time":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"response":{"status":200.0}})", "invalid type: floating point `200.0`, expected i64"},
      {R"({"response":{"status":null}})", "invalid type: null, expected i64"},
      {R"({"request":{"headersSize":null}})", "invalid type: null, expected i64"},
      {R"({"response":{"status":99999999999999999999}})",
       "invalid value: integer `99999999999999999999`, expected i64"},
      {R"({"request":"GET /"})", "invalid type: string \"GET /\", expected struct HarRequest"},
      {R"({"request":{"headers":[1]}})", "invalid type: integer `1`, expected struct HarNameValue"},
      {R"({"request":{"headers":{}}})", "invalid type: map, expected a sequence"},
      {R"({"request":{"postData":{"text":5}}})", "invalid type: integer `5`, expected a string"},
      {R"({"response":{"content":true}})",
       "invalid type: boolean `true`, expected struct HarContent"},
      {R"({"timings":[1,2,3,4,5,6,7,8]})", "invalid length 8, expected fewer elements in array"},
      {R"({"_brelvo":{"websocket":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"_brelvo":{"startedAt":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"_brelvo":[]} )", ""},  // array form with nothing: all absent
      {R"(7)", "invalid type: integer `7`, expected struct HarEntry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto entry = read_one(c.entry);
    if (*c.error == '\0') {
      EXPECT_TRUE(entry.ok()) << entry.error();
    } else {
      ASSERT_FALSE(entry.ok());
      EXPECT_EQ(entry.error(), c.error);
    }
  }

  struct DocCase {
    const char* doc;
    const char* error;
  };
  const DocCase docs[] = {
      {"{}", "missing field `log`"},
      {"[]", "invalid length 0, expected struct Har with 1 elements"},
      {R"({"log":5})", "invalid type: integer `5`, expected struct HarLog"},
      {R"({"log":{"creator":"me"}})", "invalid type: string \"me\", expected struct HarCreator"},
      {R"({"log":{"entries":null}})", "invalid type: null, expected a sequence"},
  };
  for (const DocCase& c : docs) {
    SCOPED_TRACE(c.doc);
    auto har = read_text(c.doc);
    ASSERT_FALSE(har.ok());
    EXPECT_EQ(har.error(), c.error);
  }
}

TEST(HarRead, IgnoresUnknownKeysKeepsLastOfRepeatedKeysAndReadsArrayForms) {
  auto har = read_text(R"({
    "log": {
      "version": "1.1", "version": "1.2",
      "pages": [{"id": "page_1", "title": "t"}],
      "browser": {"name": "B", "version": "1"},
      "creator": ["Maker", "9"],
      "entries": [
        {"pageref": "page_1", "_initiator": {"type": "script"}, "_priority": "High",
         "request": {"method": "PUT", "method": "POST", "_x": [1, {"y": null}],
                     "headers": [["a", "1"], {"name": "b", "value": "2", "comment": "c"}]},
         "response": {"status": 404, "status": 201},
         "cache": {"beforeRequest": null}},
        ["2024-01-02T03:04:05Z", 5]
      ]
    }
  })");
  ASSERT_TRUE(har.ok()) << har.error();
  EXPECT_EQ(har->log.version, "1.2");
  EXPECT_EQ(har->log.creator, (HarCreator{"Maker", "9"}));
  ASSERT_EQ(har->log.entries.size(), 2u);
  const HarEntry& first = har->log.entries[0];
  EXPECT_EQ(first.request.method, "POST");
  EXPECT_EQ(first.request.headers, (std::vector<HarNameValue>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(first.response.status, 201);
  EXPECT_EQ(first.cache.type, model::json::Type::Object);
  const HarEntry& second = har->log.entries[1];
  EXPECT_EQ(second.started_date_time, "2024-01-02T03:04:05Z");
  EXPECT_EQ(second.time, 5.0);
  EXPECT_EQ(second.request, HarRequest{});
}

TEST(HarWrite, EntryOfDefaultsHasEveryKeyInOrder) {
  std::string out;
  write_entry(out, HarEntry{});
  EXPECT_EQ(out, R"({
  "startedDateTime": "",
  "time": null,
  "request": {
    "method": "",
    "url": "",
    "httpVersion": "",
    "cookies": [],
    "headers": [],
    "queryString": [],
    "postData": null,
    "headersSize": 0,
    "bodySize": 0
  },
  "response": {
    "status": 0,
    "statusText": "",
    "httpVersion": "",
    "cookies": [],
    "headers": [],
    "content": {
      "size": 0,
      "mimeType": "",
      "text": null,
      "encoding": null,
      "comment": null
    },
    "redirectURL": "",
    "headersSize": 0,
    "bodySize": 0,
    "comment": null
  },
  "cache": null,
  "timings": {
    "blocked": -1.0,
    "dns": -1.0,
    "connect": -1.0,
    "send": -1.0,
    "wait": -1.0,
    "receive": -1.0,
    "ssl": null
  },
  "serverIPAddress": null,
  "connection": null,
  "comment": null,
  "_brelvo": null
})");
}

TEST(HarWrite, PostDataLeavesOutAbsentEncodingAndListsNest) {
  HarEntry entry;
  entry.request.headers = {{"A", "x\"y\n\x01"}};
  entry.request.post_data = HarPostData{"text/plain", std::nullopt, std::nullopt, {}};
  entry.cache.type = model::json::Type::Object;
  entry.brelvo = BrelvoMeta{1, std::nullopt, 3, 4, "live", std::nullopt, true};
  std::string out;
  write_entry(out, entry);
  EXPECT_NE(out.find(R"(    "headers": [
      {
        "name": "A",
        "value": "x\"y\n\u0001"
      }
    ],)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"(    "postData": {
      "mimeType": "text/plain",
      "text": null,
      "params": []
    },)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  \"cache\": {},\n"), std::string::npos);
  EXPECT_NE(out.find(R"(  "_brelvo": {
    "startedAt": 1,
    "durationMs": null,
    "requestSize": 3,
    "responseSize": 4,
    "origin": "live",
    "error": null,
    "websocket": true
  }
})"),
            std::string::npos)
      << out;

  entry.request.post_data->encoding = "base64";
  out.clear();
  write_entry(out, entry);
  EXPECT_NE(out.find("\"text\": null,\n      \"encoding\": \"base64\",\n"), std::string::npos);
}

TEST(HarWrite, DocumentReadsBackAndEndsAtItsBrace) {
  Har har;
  har.log.creator = HarCreator{"Brelvo", "0.1.48"};
  har.log.comment = "c";
  HarEntry entry;
  entry.started_date_time = "2024-01-02T03:04:05.000Z";
  entry.time = 153;
  entry.request.method = "GET";
  entry.request.url = "https://h/p?q=1";
  entry.request.query_string = {{"q", "1"}};
  entry.response.status = 200;
  entry.response.content.text = "héllo";
  entry.timings.ssl = 0.25;
  entry.brelvo = BrelvoMeta{-5, 7, 0, 9, "import", "e: x", std::nullopt};
  har.log.entries = {entry, HarEntry{}};

  std::string out;
  write_har(out, har);
  EXPECT_TRUE(out.starts_with("{\n  \"log\": {\n    \"version\": \"1.2\",\n    \"creator\": {\n"));
  EXPECT_TRUE(out.ends_with("\n    \"comment\": \"c\"\n  }\n}")) << out.substr(out.size() - 40);
  EXPECT_NE(out.find("    \"entries\": [\n      {\n        \"startedDateTime\""),
            std::string::npos);
  EXPECT_NE(out.find("\"time\": 153.0,"), std::string::npos);

  auto back = read_text(out);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->log.entries.size(), 2u);
  const HarEntry& e = back->log.entries[0];
  EXPECT_EQ(e.started_date_time, entry.started_date_time);
  EXPECT_EQ(e.time, entry.time);
  EXPECT_EQ(e.request, entry.request);
  EXPECT_EQ(e.response, entry.response);
  EXPECT_EQ(e.timings, entry.timings);
  EXPECT_EQ(e.brelvo, entry.brelvo);
  EXPECT_EQ(back->log.creator, har.log.creator);
  EXPECT_EQ(back->log.comment, har.log.comment);
}

TEST(HarLists, NamedAndPairsKeepEverythingInOrder) {
  const model::HeaderList headers = {{"A", "1"}, {"a", "2"}, {"", ""}, {"A", "1"}};
  const auto list = named(headers);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1], (HarNameValue{"a", "2"}));
  EXPECT_EQ(list[2], (HarNameValue{"", ""}));
  EXPECT_EQ(pairs(list), headers);
  EXPECT_EQ(pairs(named(headers)), headers);
}

TEST(HarLists, QueryStringParsesFormEncoding) {
  EXPECT_EQ(query_string("a=1&b=x+y&c&&d=%41"),
            (std::vector<HarNameValue>{{"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "A"}}));
  EXPECT_EQ(query_string("x=%FF&=v&k=a=b"),
            (std::vector<HarNameValue>{{"x", "\xEF\xBF\xBD"}, {"", "v"}, {"k", "a=b"}}));
  EXPECT_TRUE(query_string(std::nullopt).empty());
  EXPECT_TRUE(query_string("").empty());
}

}  // namespace
}  // namespace brelvo::har
