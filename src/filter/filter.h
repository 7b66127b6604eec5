#pragma once
// The flow filter query language: the text a user types to select flows in
// the traffic list and for the HAR export. A query is white-space separated
// tokens joined by AND (no OR, grouping or quoting); each token becomes one
// term or one error. Parse a query once, then test each flow with
// matches_all. Every function here is pure: any thread may call it.
//
// Tokens: free text; key:value with the keys method, host, type, body,
// protocol, status (404, 2xx), header (name or name=value), size (>100kb,
// <=2mb), time (>500ms, <2m) and is (flagged, noted, error, ws, replay,
// passthrough); a leading "-" negates a key:value token.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "model/flow.h"

namespace brelvo::filter {

// The operators of size: and time:. There is no equality.
enum class Comparison { Greater, GreaterOrEqual, Less, LessOrEqual };

// One token that is not a valid term: the token exactly as typed (a leading
// "-" included) and the message shown for it. The UI receives [token, message].
struct QueryError {
  std::string token;
  std::string message;
  bool operator==(const QueryError&) const = default;
};

// One condition of a query. Texts held by a term were lower-cased by ASCII
// letters when parsed; the flow's texts are lower-cased with the full Unicode
// mapping when tested.
struct Term {
  struct Text {  // a token without ":": method, host or path contains it
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Method {  // method equals
    std::string text;
    bool operator==(const Method&) const = default;
  };
  struct Host {  // host contains
    std::string text;
    bool operator==(const Host&) const = default;
  };
  struct Status {  // is_class: `value` is the class digit 2..5; else the exact code
    bool is_class = false;
    std::uint16_t value = 0;
    bool operator==(const Status&) const = default;
  };
  struct Type {  // the flow's type word (json, images, ...) equals
    std::string text;
    bool operator==(const Type&) const = default;
  };
  struct Protocol {  // ws/wss/socket/websocket test the WebSocket flag; else scheme equals
    std::string text;
    bool operator==(const Protocol&) const = default;
  };
  struct Header {  // the first header of that name exists (and its value contains `value`)
    std::string name;
    std::optional<std::string> value;
    bool operator==(const Header&) const = default;
  };
  struct Body {  // the request or response text body contains
    std::string text;
    bool operator==(const Body&) const = default;
  };
  struct Size {  // response size in bytes
    Comparison comparison = Comparison::Greater;
    std::uint64_t bytes = 0;
    bool operator==(const Size&) const = default;
  };
  struct Time {  // duration in milliseconds; a flow without one never matches
    Comparison comparison = Comparison::Greater;
    std::uint64_t ms = 0;
    bool operator==(const Time&) const = default;
  };
  struct IsFlagged {
    bool operator==(const IsFlagged&) const = default;
  };
  struct IsNoted {
    bool operator==(const IsNoted&) const = default;
  };
  struct IsError {
    bool operator==(const IsError&) const = default;
  };
  struct IsWs {
    bool operator==(const IsWs&) const = default;
  };
  struct IsReplay {
    bool operator==(const IsReplay&) const = default;
  };
  struct IsPassthrough {
    bool operator==(const IsPassthrough&) const = default;
  };
  // A negated term; owns its inner term (copies copy it).
  class Not {
   public:
    explicit Not(Term inner);
    Not(const Not& other);
    Not& operator=(const Not& other);
    Not(Not&&) noexcept;
    Not& operator=(Not&&) noexcept;
    ~Not();
    const Term& inner() const { return *inner_; }  // not on a moved-from Not
    bool operator==(const Not& other) const;

   private:
    std::unique_ptr<Term> inner_;
  };

  using Kind = std::variant<Text, Method, Host, Status, Type, Protocol, Header, Body, Size, Time,
                            IsFlagged, IsNoted, IsError, IsWs, IsReplay, IsPassthrough, Not>;
  Kind kind;
  bool operator==(const Term&) const = default;
};

inline Term::Not::Not(Term inner) : inner_(std::make_unique<Term>(std::move(inner))) {}
inline Term::Not::Not(const Not& other) : inner_(std::make_unique<Term>(*other.inner_)) {}
inline Term::Not& Term::Not::operator=(const Not& other) {
  if (this != &other) inner_ = std::make_unique<Term>(*other.inner_);
  return *this;
}
inline Term::Not::Not(Not&&) noexcept = default;
inline Term::Not& Term::Not::operator=(Not&&) noexcept = default;
inline Term::Not::~Not() = default;
inline bool Term::Not::operator==(const Not& other) const { return *inner_ == *other.inner_; }

// A parsed query: terms and errors, each in the order of their tokens. Every
// token gave exactly one term or exactly one error.
struct ParsedQuery {
  std::vector<Term> terms;
  std::vector<QueryError> errors;
};

// Splits `query` at Unicode white space and parses each token. Never fails:
// a bad token becomes an entry of `errors` and the other tokens still parse.
// An empty or blank query gives no terms and no errors (it matches every flow).
ParsedQuery parse_query(std::string_view query);

// For export: the parsed query when it has no errors; otherwise the error
// "Invalid query: " followed by each error as "\"{token}\": {message}",
// joined by "; " in token order.
Result<ParsedQuery> parse_export_query(std::string_view query);

// Whether `flow` satisfies the one term. No side effects.
bool matches_inner(const Term& term, const model::Flow& flow);

// Whether every term matches, tested in order and stopping at the first that
// does not; no terms match every flow. The query's errors are ignored.
bool matches_all(const ParsedQuery& query, const model::Flow& flow);
bool matches_all(const std::vector<Term>& terms, const model::Flow& flow);

// The milliseconds of a duration text: digits with an optional leading "+"
// and an optional unit ms, s or m (any letter case); no unit means ms.
// Nothing for an empty text, any other character, or a value that does not
// fit in 64 bits ("1.5s", "-5ms", "5h" and "ms" give nothing).
std::optional<std::uint64_t> parse_duration_ms(std::string_view text);

// The value of the first header whose name equals `name` (ASCII
// case-insensitive), looking through the request headers first and then the
// response headers; nothing when no header has that name. A view into `flow`.
std::optional<std::string_view> header_value(const model::Flow& flow, std::string_view name);

}  // namespace brelvo::filter
