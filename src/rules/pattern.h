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
#include <cstddef>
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

// Whether the compiled pattern `re` (from compiled_pattern) applies to
// `text`: what matches() answers for its pattern.
bool matches_compiled(const re2::RE2& re, std::string_view text);

// The compiled form of a regular-expression pattern, shared from a bounded
// process-wide cache keyed by the pattern's text. Never null; when RE2
// rejected the pattern, `ok()` is false and `error()` holds RE2's text.
// "(?<name>" groups are accepted and read as "(?P<name>".
// The cache keeps the most recently used patterns, 131,072 of them unless
// set otherwise; a pattern that was dropped is compiled again when next
// used, to the same form. A pointer handed out stays valid however long the
// caller keeps it.
std::shared_ptr<const re2::RE2> compiled_pattern(std::string_view pattern);

// For tests: sets the most patterns the cache holds (0: the default),
// dropping the least recently used ones beyond a smaller bound at once.
void set_pattern_cache_capacity(std::size_t patterns);

// The number of compiled patterns the cache holds now.
std::size_t pattern_cache_size();

}  // namespace brelvo::rules
