#pragma once
// Importing a HAR file as flows: strict about the document (a value of the
// wrong JSON type anywhere rejects the file before anything is stored),
// lenient about the entries (missing keys take defaults, an entry without a
// usable http/https/ws/wss URL is skipped and counted, so is one whose
// method or a header name or value holds CR, LF or NUL, which no message
// may carry; a base64 body that does not decode is left empty and
// counted). The body of the command
// import_har; it runs to completion on the caller's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "har/document.h"
#include "model/flow.h"

namespace brelvo::store {
class Store;
}

namespace brelvo::har {

// The reply of an import.
struct HarImport {
  std::uint64_t imported = 0;  // flows stored
  std::uint64_t skipped = 0;   // entries skipped, for their URL or their texts
  std::vector<std::string> notes;
  // {"imported":N,"skipped":N,"notes":["..."]}
  std::string body() const;
  bool operator==(const HarImport&) const = default;
};

// The converted document, before anything is stored.
struct ParsedHar {
  std::vector<model::Flow> flows;  // in entry order, origin "import", new ids
  // At most three, in this order: entries skipped for their URL, entries
  // skipped for their texts, failed bodies.
  std::vector<std::string> notes;
  std::uint64_t skipped = 0;        // all skipped entries
  std::uint64_t skipped_texts = 0;  // of those, skipped for their texts
};

// Imports the HAR file at `path` (trimmed of Unicode white space; must then
// be absolute) into `store`, in the order of its entries. Errors:
// "Import path is required", "Import path must be an absolute file path",
// "Cannot read {path}: {reason}" (missing, unreadable or not UTF-8),
// "{path} is not a file", and those of parse_har_text. When storing fails,
// the store's text is returned and the flows stored before stay stored.
//
// Flows are stored in batches (Store::add_flows), each batch one short
// transaction, so that a large file does not cost a disk sync per flow and
// the proxy's own inserts wait at most for one batch.
Result<HarImport> import_file(std::string_view path, store::Store& store);

// Parses a whole HAR text and converts its entries. Errors:
// "Not valid JSON: {reader's message}" (a byte-order mark is not skipped),
// "Not a HAR file: expected a log.entries[] array" (no array at
// log.entries), "Not a HAR file: {reader's message}" (a value of the wrong
// type anywhere).
Result<ParsedHar> parse_har_text(std::string_view text);

// Converts the entries of a read document (taking their texts).
ParsedHar convert(Har&& har);

// Why an entry gives no flow (the caller counts it as skipped).
enum class Skip : std::uint8_t {
  Url,    // no usable http/https/ws/wss URL with a host
  Texts,  // the method (as the flow keeps it), a request or a response
          // header name or value holds CR, LF or NUL (http/field_text.h)
};

// The flow of one entry, or why it has none. `base64_failures` counts
// bodies whose base64 text did not decode; a skipped entry's bodies are not
// decoded.
Result<model::Flow, Skip> flow_from_entry(HarEntry&& entry, std::uint64_t& base64_failures);

// A body as the flow keeps it: at most one of the two is non-empty.
struct DecodedBody {
  std::string text;    // the body when it is UTF-8 text
  std::string base64;  // canonical base64 of a body that is not UTF-8
  bool operator==(const DecodedBody&) const = default;
};

// With `encoding` "base64" (any ASCII case, nothing around it), decodes
// `text` (absent counts as empty): UTF-8 bytes become the text, other bytes
// are re-encoded canonically; a text that does not decode gives two empty
// results and adds one to `failures`. Any other encoding, or none: the text
// unchanged.
DecodedBody decode_har_body(const std::optional<std::string>& text,
                            const std::optional<std::string>& encoding, std::uint64_t& failures);
DecodedBody decode_har_body(std::optional<std::string>&& text,
                            const std::optional<std::string>& encoding, std::uint64_t& failures);

}  // namespace brelvo::har
