#pragma once
// Rule patterns: the test every rule lookup uses against the match text (the
// request's host immediately followed by its path and query).
//
// A pattern is one of three forms:
//   "*"                 matches every text;
//   a regular expression, when it holds any of  $ ( ) [ \ ] ^ { | } :
//                       an unanchored, case-sensitive RE2 search; a pattern
//                       RE2 rejects matches nothing;
//   a glob otherwise:   the "*"-separated non-empty parts must occur in the
//                       text in order, anywhere (anchored at neither end).
// All calls are thread-safe and never fail.
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace brelvo::rules {

// True when `pattern` holds one of the ten characters  $ ( ) [ \ ] ^ { | } .
bool is_regex_pattern(std::string_view pattern);

// Whether `pattern` applies to `text` (see above).
bool matches(std::string_view pattern, std::string_view text);

// The compiled form of a regular-expression pattern, shared from a bounded
// process-wide cache keyed by the pattern's text. Never null; when RE2
// rejected the pattern, `ok()` is false and `error()` holds RE2's text.
// "(?<name>" groups are accepted and read as "(?P<name>".
std::shared_ptr<const re2::RE2> compiled_pattern(std::string_view pattern);

}  // namespace brelvo::rules
