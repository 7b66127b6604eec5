// HAR import. The first byte picks what reads the rest:
//   0: parse_har_text, the whole import short of storing;
//   1: the document reader, with the writer: a read document written out
//      reads back and writes out the same again;
//   2: one entry, read and converted on its own;
//   3: a body and its encoding (split at the first NUL) decoded.
// Every flow an import makes is a valid record: it writes out and reads back
// the same, keeps at most one form of each body, comes from "import", and
// holds no CR, LF or NUL in its method or its header names and values (a
// replay or an answer made from it could not be written).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "har/document.h"
#include "har/import.h"
#include "http/field_text.h"
#include "model/flow.h"
#include "model/json_reader.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace har = brelvo::har;
namespace json = brelvo::model::json;
using fuzz::check;

void check_flow(const brelvo::model::Flow& flow) {
  check(flow.origin == "import");
  check(!flow.id.empty());
  check(flow.request_body.empty() || flow.request_body_base64.empty());
  check(flow.response_body.empty() || flow.response_body_base64.empty());
  check(flow.scheme == "http" || flow.scheme == "https" || flow.scheme == "ws" ||
        flow.scheme == "wss");
  check(!brelvo::http::has_line_break_or_nul(flow.method));
  check(brelvo::http::check_header_texts(flow.request_headers).ok());
  check(brelvo::http::check_header_texts(flow.response_headers).ok());
  const std::string written = flow.to_json();
  const auto again = brelvo::model::Flow::deserialize(written);
  check(again.ok());
  check(*again == flow);
}

void check_parsed(const har::ParsedHar& parsed) {
  check(parsed.notes.size() <= 3);
  check(parsed.skipped_texts <= parsed.skipped);
  std::set<std::string> ids;
  for (const auto& flow : parsed.flows) {
    check_flow(flow);
    check(ids.insert(flow.id).second);
  }
}

void check_document(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return;
  auto read = har::read_har(*value);
  if (!read) return;
  std::string written;
  har::write_har(written, *read);
  auto value_again = json::parse(written);
  check(value_again.ok());
  auto read_again = har::read_har(*value_again);
  check(read_again.ok());
  std::string rewritten;
  har::write_har(rewritten, *read_again);
  check(rewritten == written);
  check_parsed(har::convert(std::move(*read)));
}

void check_entry(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return;
  auto entry = har::read_entry(*value);
  if (!entry) return;
  std::string written;
  har::write_entry(written, *entry);
  check(json::parse(written).ok());
  std::uint64_t failures = 0;
  if (auto flow = har::flow_from_entry(std::move(*entry), failures)) check_flow(*flow);
  check(failures <= 2);
}

void check_body(std::string_view text) {
  const std::size_t nul = text.find('\0');
  const std::optional<std::string> body(std::string(text.substr(0, nul)));
  std::optional<std::string> encoding;
  if (nul != std::string_view::npos) encoding = std::string(text.substr(nul + 1));
  std::uint64_t failures = 0;
  const har::DecodedBody decoded = har::decode_har_body(body, encoding, failures);
  check(decoded.text.empty() || decoded.base64.empty());
  check(failures <= 1);
  if (failures == 1) check(decoded.text.empty() && decoded.base64.empty());
  // Canonical base64 decodes to bytes that are not UTF-8, and reads the same.
  if (!decoded.base64.empty()) {
    std::uint64_t again_failures = 0;
    const har::DecodedBody again = har::decode_har_body(std::optional<std::string>(decoded.base64),
                                                        std::string("base64"), again_failures);
    check(again_failures == 0);
    check(again == decoded);
  }
  std::optional<std::string> moved = body;
  std::uint64_t moved_failures = 0;
  check(har::decode_har_body(std::move(moved), encoding, moved_failures) == decoded);
  check(moved_failures == failures);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto parsed = har::parse_har_text(text)) check_parsed(*parsed);
      break;
    case 1:
      check_document(text);
      break;
    case 2:
      check_entry(text);
      break;
    default:
      check_body(text);
      break;
  }
  return 0;
}
