// The filter query parser. Every token gives one term or one error; a query
// printed back from its terms parses to the same terms; an error's token
// alone gives the same error again; the export reading agrees; matching a
// flow follows the terms (a negated term the opposite of its inner one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "filter/filter.h"
#include "fuzz_check.h"
#include "model/flow.h"
#include "platform/unicode.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace filter = brelvo::filter;
using filter::Comparison;
using filter::Term;
using fuzz::check;

std::string print_comparison(Comparison comparison) {
  switch (comparison) {
    case Comparison::Greater:
      return ">";
    case Comparison::GreaterOrEqual:
      return ">=";
    case Comparison::Less:
      return "<";
    case Comparison::LessOrEqual:
      return "<=";
  }
  return "?";
}

std::string print(const Term& term);

// The token that parses to the term.
struct Printer {
  std::string operator()(const Term::Text& t) const { return t.text; }
  std::string operator()(const Term::Method& t) const { return "method:" + t.text; }
  std::string operator()(const Term::Host& t) const { return "host:" + t.text; }
  std::string operator()(const Term::Status& t) const {
    return "status:" + std::to_string(t.value) + (t.is_class ? "xx" : "");
  }
  std::string operator()(const Term::Type& t) const { return "type:" + t.text; }
  std::string operator()(const Term::Protocol& t) const { return "protocol:" + t.text; }
  std::string operator()(const Term::Header& t) const {
    return "header:" + t.name + (t.value ? "=" + *t.value : "");
  }
  std::string operator()(const Term::Body& t) const { return "body:" + t.text; }
  std::string operator()(const Term::Size& t) const {
    return "size:" + print_comparison(t.comparison) + std::to_string(t.bytes);
  }
  std::string operator()(const Term::Time& t) const {
    return "time:" + print_comparison(t.comparison) + std::to_string(t.ms) + "ms";
  }
  std::string operator()(const Term::IsFlagged&) const { return "is:flagged"; }
  std::string operator()(const Term::IsNoted&) const { return "is:noted"; }
  std::string operator()(const Term::IsError&) const { return "is:error"; }
  std::string operator()(const Term::IsWs&) const { return "is:ws"; }
  std::string operator()(const Term::IsReplay&) const { return "is:replay"; }
  std::string operator()(const Term::IsPassthrough&) const { return "is:passthrough"; }
  std::string operator()(const Term::Not& t) const { return "-" + print(t.inner()); }
};

std::string print(const Term& term) { return std::visit(Printer{}, term.kind); }

// A flow whose texts come from the query, so that text terms can match.
brelvo::model::Flow flow_for(std::string_view query) {
  brelvo::model::Flow flow;
  const std::size_t third = query.size() / 3;
  flow.method = std::string(query.substr(0, third));
  flow.host = std::string(query.substr(third, third));
  flow.path = std::string(query.substr(2 * third));
  flow.scheme = "https";
  flow.status = static_cast<std::uint16_t>(query.size() % 600);
  flow.duration_ms = query.size();
  flow.response_size = query.size() * 1000;
  flow.request_headers = {{"Content-Type", flow.path}};
  flow.response_body = flow.host;
  flow.websocket = query.size() % 2 == 1;
  return flow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query = fuzz::as_text(data, size);
  const filter::ParsedQuery parsed = filter::parse_query(query);
  const auto tokens = brelvo::platform::split_unicode_whitespace(query);
  check(parsed.terms.size() + parsed.errors.size() == tokens.size());

  std::string printed;
  for (const Term& term : parsed.terms) printed += (printed.empty() ? "" : " ") + print(term);
  const filter::ParsedQuery again = filter::parse_query(printed);
  check(again.errors.empty());
  check(again.terms == parsed.terms);

  for (const filter::QueryError& error : parsed.errors) {
    check(query.find(error.token) != std::string_view::npos);
    const filter::ParsedQuery alone = filter::parse_query(error.token);
    check(alone.terms.empty());
    check(alone.errors.size() == 1);
    check(alone.errors.front() == error);
  }

  const auto exported = filter::parse_export_query(query);
  check(exported.ok() == parsed.errors.empty());
  if (exported) check(exported->terms == parsed.terms);

  const brelvo::model::Flow flow = flow_for(query);
  bool all = true;
  for (const Term& term : parsed.terms) {
    const bool hit = filter::matches_inner(term, flow);
    all = all && hit;
    if (const auto* negated = std::get_if<Term::Not>(&term.kind))
      check(hit != filter::matches_inner(negated->inner(), flow));
  }
  check(filter::matches_all(parsed, flow) == all);
  (void)filter::parse_duration_ms(query);
  return 0;
}
