#include <gtest/gtest.h>

#include <string>

#include "rules/configs.h"

namespace brelvo::rules {
namespace {

MockConfig mock(std::uint16_t status, model::HeaderList headers = {}, std::string body = "",
                std::uint64_t delay = 0, bool disconnect = false) {
  return MockConfig{status, std::move(headers), std::move(body), delay, disconnect};
}

struct MockCase {
  const char* target;
  std::optional<MockConfig> want;  // nothing: unreadable
};

TEST(ReadMockConfig, AcceptsAndRejects) {
  const MockCase cases[] = {
      {"{}", mock(200)},
      {"[]", mock(200)},
      {" \t\r\n{}\n ", mock(200)},
      {R"({"status":204,"note":{"any":[1,2,{"x":null}]}})", mock(204)},
      {R"({"status":404,"headers":[["A","1"],["a","2"]],"body":"nf","delayMs":18446744073709551615,"disconnect":true})",
       mock(404, {{"A", "1"}, {"a", "2"}}, "nf", UINT64_MAX, true)},
      {R"([404,[["X","y"]],"body"])", mock(404, {{"X", "y"}}, "body")},
      {R"({"status":-0})", mock(0)},
      {R"({"body":"\u00e9\ud83d\ude00"})", mock(200, {}, "\xC3\xA9\xF0\x9F\x98\x80")},
      // Unreadable: one bad field discards everything.
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"status":404,"body":null})", std::nullopt},
      {R"({"status":70000})", std::nullopt},
      {R"({"status":"404"})", std::nullopt},
      {R"({"status":404.0})", std::nullopt},
      {R"({"status":4e2})", std::nullopt},
      {R"({"status":-1})", std::nullopt},
      {R"({"status":404,"status":404})", std::nullopt},
      {R"({"delayMs":18446744073709551616})", std::nullopt},
      {R"({"disconnect":1})", std::nullopt},
      {R"({"disconnect":"true"})", std::nullopt},
      {R"({"headers":[["a","b","c"]]})", std::nullopt},
      {R"({"headers":[{"a":"b"}]})", std::nullopt},
      {R"({"headers":[["a",1]]})", std::nullopt},
      {R"({"headers":null})", std::nullopt},
      {R"({"Status":404} x)", std::nullopt},
      {R"({} {})", std::nullopt},
      {R"([200,[],"",0,false,1])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"(null)", std::nullopt},
      {"{/*c*/}", std::nullopt},
  };
  for (const MockCase& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = read_mock_config(c.target);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), *c.want);
      EXPECT_EQ(mock_config_or_default(c.target), *c.want);
    } else {
      EXPECT_FALSE(got.ok());
      EXPECT_EQ(mock_config_or_default(c.target), MockConfig{});
    }
  }
}

TEST(ReadMockConfig, KeysAreCaseSensitiveAndNestedDuplicatesAreSkipped) {
  // "Status" is an unknown key; duplicates inside a skipped value do not count.
  auto got = read_mock_config(R"({"Status":404,"status":201,"extra":{"k":1,"k":2}})");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 201);
}

TEST(ReadRewriteConfig, FieldsNullsAndSides) {
  auto full = read_rewrite_config(
      R"({"setHeaders":[["X-A","1"]],"removeHeaders":["Accept"],"body":"","delayMs":1500,)"
      R"("responseSetHeaders":[["X-B","2"]],"responseRemoveHeaders":["Server"],"responseBody":null})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->set_headers, (model::HeaderList{{"X-A", "1"}}));
  EXPECT_EQ(full->remove_headers, std::vector<std::string>{"Accept"});
  EXPECT_EQ(full->body, std::optional<std::string>(""));
  EXPECT_EQ(full->delay_ms, 1500u);
  EXPECT_EQ(full->response_set_headers, (model::HeaderList{{"X-B", "2"}}));
  EXPECT_EQ(full->response_remove_headers, std::vector<std::string>{"Server"});
  EXPECT_FALSE(full->response_body);
  EXPECT_TRUE(full->request_configured());
  EXPECT_TRUE(full->response_configured());

  auto delay_only = read_rewrite_config(R"({"delayMs":1500})");
  ASSERT_TRUE(delay_only.ok());
  EXPECT_FALSE(delay_only->request_configured());
  EXPECT_FALSE(delay_only->response_configured());

  auto headers_only = read_rewrite_config(R"({"body":null,"setHeaders":[["a","b"]]})");
  ASSERT_TRUE(headers_only.ok());
  EXPECT_FALSE(headers_only->body);
  EXPECT_TRUE(headers_only->request_configured());
  EXPECT_FALSE(headers_only->response_configured());

  auto array_form = read_rewrite_config(R"([[], ["a"], null, 7])");
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->remove_headers, std::vector<std::string>{"a"});
  EXPECT_EQ(array_form->delay_ms, 7u);

  for (const char* bad :
       {R"({"removeHeaders":[1]})", R"({"removeHeaders":"a"})", R"({"responseBody":5})",
        R"({"delayMs":-5})", R"([[],[],null,0,[],[],null,0])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_rewrite_config(bad).ok());
    EXPECT_EQ(rewrite_config_or_default(bad), RewriteConfig{});
  }
}

TEST(ReadReplyFromFlowConfig, DefaultsRefreshTrue) {
  EXPECT_EQ(reply_from_flow_config_or_default(""), (ReplyFromFlowConfig{"", true}));
  EXPECT_EQ(reply_from_flow_config_or_default(R"({"flowId":"abc","refreshTimes":false})"),
            (ReplyFromFlowConfig{"abc", false}));
  EXPECT_EQ(reply_from_flow_config_or_default(R"(["abc"])"), (ReplyFromFlowConfig{"abc", true}));
  EXPECT_FALSE(read_reply_from_flow_config(R"({"flowId":null})").ok());
  EXPECT_FALSE(read_reply_from_flow_config(R"({"refreshTimes":null})").ok());
}

TEST(ReadBreakpointConfig, StageIsExactCase) {
  EXPECT_EQ(breakpoint_config_or_default("{}"), (BreakpointConfig{Stage::Both, std::nullopt}));
  EXPECT_EQ(breakpoint_config_or_default(R"({"stage":"request","method":"POST"})"),
            (BreakpointConfig{Stage::Request, "POST"}));
  EXPECT_EQ(breakpoint_config_or_default(R"(["response", null])"),
            (BreakpointConfig{Stage::Response, std::nullopt}));
  EXPECT_EQ(breakpoint_config_or_default(R"({"stage":"response","method":null})"),
            (BreakpointConfig{Stage::Response, std::nullopt}));
  // A capital letter makes the whole target unreadable, method included.
  EXPECT_FALSE(read_breakpoint_config(R"({"stage":"Request","method":"GET"})").ok());
  EXPECT_EQ(breakpoint_config_or_default(R"({"stage":"Request","method":"GET"})"),
            BreakpointConfig{});
}

TEST(ReadBreakpointConfig, StageForms) {
  struct Case {
    const char* target;
    BreakpointConfig want;  // checked when `error` is empty
    const char* error;      // the reader's text otherwise
  };
  const Case cases[] = {
      {R"({"stage":"request"})", {Stage::Request, std::nullopt}, ""},
      {R"({"stage":"response"})", {Stage::Response, std::nullopt}, ""},
      {R"({"stage":"both"})", {Stage::Both, std::nullopt}, ""},
      {R"({"stage":{"request":null}})", {Stage::Request, std::nullopt}, ""},
      {R"({"stage":{"response":null},"method":"GET"})", {Stage::Response, "GET"}, ""},
      {R"({"stage":{"both":null}})", {Stage::Both, std::nullopt}, ""},
      {" {\"stage\" : {\n\"response\"\t: null } } ", {Stage::Response, std::nullopt}, ""},
      {R"([{"request":null},"POST"])", {Stage::Request, "POST"}, ""},
      {R"({"stage":{"response":true}})", {}, "invalid type: boolean `true`, expected unit variant"},
      {R"({"stage":{"response":{}}})", {}, "invalid type: map, expected unit variant"},
      {R"({"stage":{"response":null,"request":null}})",
       {},
       "invalid value: map, expected map with a single key"},
      {R"({"stage":{"response":null,"response":null}})",
       {},
       "invalid value: map, expected map with a single key"},
      {R"({"stage":{}})", {}, "invalid value: map, expected map with a single key"},
      {R"({"stage":{"Response":null}})",
       {},
       "unknown variant `Response`, expected one of `request`, `response`, `both`"},
      {R"({"stage":{"other":1}})",
       {},
       "unknown variant `other`, expected one of `request`, `response`, `both`"},
      {R"({"stage":"Both"})",
       {},
       "unknown variant `Both`, expected one of `request`, `response`, `both`"},
      {R"({"stage":null})", {}, "invalid type: null, expected string or map"},
      {R"({"stage":["response"]})", {}, "invalid type: sequence, expected string or map"},
      {R"({"stage":1})", {}, "invalid type: integer `1`, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = read_breakpoint_config(c.target);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), c.want);
      EXPECT_EQ(breakpoint_config_or_default(c.target), c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
      EXPECT_EQ(breakpoint_config_or_default(c.target), BreakpointConfig{});
    }
  }
}

}  // namespace
}  // namespace brelvo::rules
