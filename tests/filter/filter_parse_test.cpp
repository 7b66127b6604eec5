#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filter/filter.h"

namespace brelvo::filter {
namespace {

// A compact text form of terms, so a table row reads like the query it checks.
std::string render(const Term& term);

std::string render_comparison(Comparison comparison, std::uint64_t number) {
  const char* op = comparison == Comparison::Greater          ? ">"
                   : comparison == Comparison::GreaterOrEqual ? ">="
                   : comparison == Comparison::Less           ? "<"
                                                              : "<=";
  return op + std::to_string(number);
}

struct Renderer {
  std::string operator()(const Term::Text& t) const { return "text(" + t.text + ")"; }
  std::string operator()(const Term::Method& t) const { return "method(" + t.text + ")"; }
  std::string operator()(const Term::Host& t) const { return "host(" + t.text + ")"; }
  std::string operator()(const Term::Status& t) const {
    return "status(" + std::to_string(t.value) + (t.is_class ? "xx)" : ")");
  }
  std::string operator()(const Term::Type& t) const { return "type(" + t.text + ")"; }
  std::string operator()(const Term::Protocol& t) const { return "protocol(" + t.text + ")"; }
  std::string operator()(const Term::Header& t) const {
    return "header(" + t.name + (t.value ? "=" + *t.value : "") + ")";
  }
  std::string operator()(const Term::Body& t) const { return "body(" + t.text + ")"; }
  std::string operator()(const Term::Size& t) const {
    return "size(" + render_comparison(t.comparison, t.bytes) + ")";
  }
  std::string operator()(const Term::Time& t) const {
    return "time(" + render_comparison(t.comparison, t.ms) + ")";
  }
  std::string operator()(const Term::IsFlagged&) const { return "is(flagged)"; }
  std::string operator()(const Term::IsNoted&) const { return "is(noted)"; }
  std::string operator()(const Term::IsError&) const { return "is(error)"; }
  std::string operator()(const Term::IsWs&) const { return "is(ws)"; }
  std::string operator()(const Term::IsReplay&) const { return "is(replay)"; }
  std::string operator()(const Term::IsPassthrough&) const { return "is(passthrough)"; }
  std::string operator()(const Term::Not& t) const { return "not(" + render(t.inner()) + ")"; }
};

std::string render(const Term& term) { return std::visit(Renderer{}, term.kind); }

std::string render(const std::vector<Term>& terms) {
  std::string out;
  for (const Term& term : terms) out += (out.empty() ? "" : " ") + render(term);
  return out;
}

using Errors = std::vector<std::pair<std::string, std::string>>;

Errors errors_of(const ParsedQuery& parsed) {
  Errors out;
  for (const QueryError& e : parsed.errors) out.emplace_back(e.token, e.message);
  return out;
}

const std::string kDashAlone = "expected a condition after '-' (e.g. -method:get)";
const std::string kNegatedText = "negation works on filters, e.g. -method:get";
const std::string kStatus = "\"status:\" wants a code or 2xx-style class";
const std::string kHeader = "\"header:\" needs a name";
const std::string kSize = "\"size:\" wants a comparison like >100kb";
const std::string kTime = "\"time:\" wants a comparison like >500ms";
const std::string kIs = "\"is:\" wants flagged, noted, error, ws, replay or passthrough";

struct ParseCase {
  std::string query;
  std::string terms;  // rendered
  Errors errors;
};

TEST(FilterParse, TokensToTermsAndErrors) {
  const ParseCase cases[] = {
      // Blank queries.
      {"", "", {}},
      {" \t\n\u3000\u00A0 ", "", {}},
      // Free text and the plain keys; values are lower-cased by ASCII letters only.
      {"Example.COM/Api", "text(example.com/api)", {}},
      {"\u00C9COLE", "text(\u00C9cole)", {}},
      {"Host:API", "host(api)", {}},
      {"method:GET type:JSON body:Hello protocol:WSS",
       "method(get) type(json) body(hello) protocol(wss)",
       {}},
      {"host:a:B:c", "host(a:b:c)", {}},
      {"type:image", "type(image)", {}},
      {"method:get\u00A0host:x\u2003-is:ws\u3000", "method(get) host(x) not(is(ws))", {}},
      {"status:404 host:api", "status(404) host(api)", {}},
      // Negation.
      {"-status:2xx", "not(status(2xx))", {}},
      {"-method:get", "not(method(get))", {}},
      {"-", "", {{"-", kDashAlone}}},
      {"- method:get", "method(get)", {{"-", kDashAlone}}},
      {"-foo", "", {{"-foo", kNegatedText}}},
      {"--", "", {{"--", kNegatedText}}},
      {"--method:get", "", {{"--method:get", "unknown filter \"-method:\""}}},
      // Empty values, whatever the key, and unknown keys.
      {"HOST:", "", {{"HOST:", "\"host:\" needs a value"}}},
      {"foo:", "", {{"foo:", "\"foo:\" needs a value"}}},
      {"-Foo:", "", {{"-Foo:", "\"foo:\" needs a value"}}},
      {"-Status:", "", {{"-Status:", "\"status:\" needs a value"}}},
      {"foo:1", "", {{"foo:1", "unknown filter \"foo:\""}}},
      {":", "", {{":", "\":\" needs a value"}}},
      {":x", "", {{":x", "unknown filter \":\""}}},
      {"Bogus:1 method:get", "method(get)", {{"Bogus:1", "unknown filter \"bogus:\""}}},
      // Status: a class as typed, or one to three digits.
      {"status:2xx status:5xx status:0 status:007 status:599",
       "status(2xx) status(5xx) status(0) status(7) status(599)",
       {}},
      // The class's x is lower case only, as typed.
      {"status:4XX status:3xX -status:5Xx status:2X",
       "",
       {{"status:4XX", kStatus},
        {"status:3xX", kStatus},
        {"-status:5Xx", kStatus},
        {"status:2X", kStatus}}},
      {"status:1XX status:1xx status:6xx status:+200 status:1000 status:20x status:2x",
       "",
       {{"status:1XX", kStatus},
        {"status:1xx", kStatus},
        {"status:6xx", kStatus},
        {"status:+200", kStatus},
        {"status:1000", kStatus},
        {"status:20x", kStatus},
        {"status:2x", kStatus}}},
      // Header: name, or name=value (possibly empty).
      {"header:X-Id header:x-id= header:X-Id=B=c",
       "header(x-id) header(x-id=) header(x-id=b=c)",
       {}},
      {"header:=abc -header:=", "", {{"header:=abc", kHeader}, {"-header:=", kHeader}}},
      // Size: an operator, a number and an optional unit.
      {"size:>1kb size:>=1MB size:<5B size:<=0 size:>+10",
       "size(>1024) size(>=1048576) size(<5) size(<=0) size(>10)",
       {}},
      {"size:>18446744073709551615", "size(>18446744073709551615)", {}},
      {"size:100 size:=100 size:>1gb size:>1.5kb size:>",
       "",
       {{"size:100", kSize},
        {"size:=100", kSize},
        {"size:>1gb", kSize},
        {"size:>1.5kb", kSize},
        {"size:>", kSize}}},
      {"size:>= size:>+ size:>kb size:>b size:>-1 size:>18446744073709551616 "
       "size:>18014398509481984kb",
       "",
       {{"size:>=", kSize},
        {"size:>+", kSize},
        {"size:>kb", kSize},
        {"size:>b", kSize},
        {"size:>-1", kSize},
        {"size:>18446744073709551616", kSize},
        {"size:>18014398509481984kb", kSize}}},
      {"size:>18014398509481983KB", "size(>18446744073709550592)", {}},
      // Time: an operator and a duration.
      {"time:>1s time:<2m time:>500 time:>=500MS time:<=+3S",
       "time(>1000) time(<120000) time(>500) time(>=500) time(<=3000)",
       {}},
      {"time:1s time:>1.5s time:>-5ms time:>5h time:>ms time:>",
       "",
       {{"time:1s", kTime},
        {"time:>1.5s", kTime},
        {"time:>-5ms", kTime},
        {"time:>5h", kTime},
        {"time:>ms", kTime},
        {"time:>", kTime}}},
      // is: words, any letter case.
      {"is:flagged is:NOTED is:Error is:ws is:replay is:passthrough",
       "is(flagged) is(noted) is(error) is(ws) is(replay) is(passthrough)",
       {}},
      {"is:foo -is:", "", {{"is:foo", kIs}, {"-is:", "\"is:\" needs a value"}}},
      // Terms and errors each keep token order.
      {"a -b c:1 -size:100 D",
       "text(a) text(d)",
       {{"-b", kNegatedText}, {"c:1", "unknown filter \"c:\""}, {"-size:100", kSize}}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.query);
    ParsedQuery parsed = parse_query(c.query);
    EXPECT_EQ(render(parsed.terms), c.terms);
    EXPECT_EQ(errors_of(parsed), c.errors);
  }
}

TEST(FilterParse, TermsCompareAndCopyDeeply) {
  ParsedQuery parsed = parse_query("-host:a -header:x=y");
  ASSERT_EQ(parsed.terms.size(), 2u);
  EXPECT_EQ(parsed.terms[0], (Term{Term::Not{Term{Term::Host{"a"}}}}));
  EXPECT_EQ(parsed.terms[1], (Term{Term::Not{Term{Term::Header{"x", "y"}}}}));

  ParsedQuery copy = parsed;
  parsed.terms.clear();  // the copy owns its own inner terms
  EXPECT_EQ(render(copy.terms), "not(host(a)) not(header(x=y))");
  Term moved = std::move(copy.terms[1]);
  EXPECT_EQ(render(moved), "not(header(x=y))");
  EXPECT_NE(parse_query("-host:a").terms, parse_query("-host:b").terms);
  EXPECT_NE(parse_query("-host:a").terms, parse_query("host:a").terms);
}

TEST(FilterParse, ExportRefusesAnyError) {
  struct Case {
    std::string query;
    std::string error;  // empty: accepted
    std::size_t terms = 0;
  };
  const Case cases[] = {
      {"", "", 0},
      {"method:get -host:x", "", 2},
      {"bogus:1 method:get", "Invalid query: \"bogus:1\": unknown filter \"bogus:\""},
      {"- size:1 ok -x", "Invalid query: \"-\": " + kDashAlone + "; \"size:1\": " + kSize +
                             "; \"-x\": " + kNegatedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Result<ParsedQuery> got = parse_export_query(c.query);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->terms.size(), c.terms);
      EXPECT_TRUE(got->errors.empty());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(FilterParse, DurationMs) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+5", 5},
      {"5ms", 5},
      {"5MS", 5},
      {"5s", 5000},
      {"2M", 120000},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551s", 18446744073709551000u},
      {"", std::nullopt},
      {"ms", std::nullopt},
      {"m", std::nullopt},
      {"s", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+ms", std::nullopt},
      {"1.5s", std::nullopt},
      {"-5ms", std::nullopt},
      {"5h", std::nullopt},
      {"1 s", std::nullopt},
      {"\u0665", std::nullopt},  // a non-ASCII digit
      {"18446744073709551616", std::nullopt},
      {"18446744073709552s", std::nullopt},
      {"307445734561826m", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_duration_ms(c.text), c.want);
  }
}

}  // namespace
}  // namespace brelvo::filter
