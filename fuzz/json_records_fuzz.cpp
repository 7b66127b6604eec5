// The strict JSON reader and the record readers behind it. The first byte
// picks the reader, the rest is the text. Whatever a record reader accepts
// writes out with the record's own writer and reads back as the same record;
// the reader's variants (skipped strings, streamed arrays, summaries) accept
// and refuse exactly what the plain reader does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "model/flow.h"
#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/records.h"
#include "store/settings_codec.h"

namespace {

namespace fuzz = brelvo::fuzz;
namespace json = brelvo::model::json;
namespace model = brelvo::model;
using fuzz::check;

// A text the strict reader accepts is JSON to the library too (which nests
// deeper, so only this way round), unless it holds a number beyond a double's
// range: the strict reader keeps a number's text and leaves its range to the
// field that reads it, where the library refuses the whole text.
void check_library_reads(std::string_view text) {
  try {
    (void)nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range& e) {
    check(e.id == 406);  // number overflow
  }
}

void check_plain_reader(std::string_view text) {
  const auto plain = json::parse(text);
  if (plain) check_library_reads(text);

  static constexpr std::string_view kKeys[] = {"a", "body", "requestBody"};
  static constexpr std::size_t kPositions[] = {0, 2};
  const auto skipping = json::parse(text, json::SkipStrings{kKeys, kPositions});
  check(skipping.ok() == plain.ok());
  if (!plain.ok()) check(skipping.error() == plain.error());

  static constexpr std::string_view kPath[] = {"log", "entries"};
  std::size_t elements = 0;
  json::ArrayStream stream{kPath, [&](json::Value&) { return ++elements <= 1000; }, 0};
  const auto streamed = json::parse(text, stream);
  if (elements <= 1000) {
    check(streamed.ok() == plain.ok());
    if (!plain.ok()) check(streamed.error() == plain.error());
  }
}

template <class R>
void check_record_round_trip(std::string_view text) {
  const auto read = R::deserialize(text);
  if (!read) return;
  std::string written;
  read->serialize(written);
  check(json::parse(written).ok());
  const auto again = R::deserialize(written);
  check(again.ok());
  check(*again == *read);
}

void check_flow(std::string_view text) {
  check_record_round_trip<model::Flow>(text);
  // The summary reads every text alike, without the four bodies.
  const auto full = model::Flow::deserialize(text);
  const auto summary = model::Flow::deserialize_summary(text);
  check(full.ok() == summary.ok());
  if (!full) {
    check(full.error() == summary.error());
    return;
  }
  model::Flow without_bodies = *full;
  without_bodies.request_body.clear();
  without_bodies.response_body.clear();
  without_bodies.request_body_base64.clear();
  without_bodies.response_body_base64.clear();
  check(*summary == without_bodies);
}

// The library's reading of text written here.
nlohmann::json library_value(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  check(!value.is_discarded());
  return value;
}

void check_rule(std::string_view text) {
  check_record_round_trip<model::Rule>(text);
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const auto argument = model::Rule::from_argument(value);
  if (!argument) return;
  std::string written;
  argument->serialize(written);
  const auto again = model::Rule::from_argument(library_value(written));
  check(again.ok());
  check(*again == *argument);
  const auto stored = model::Rule::deserialize(written);
  check(stored.ok());
  check(*stored == *argument);
}

void check_no_caching(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const auto read = model::NoCachingConfig::deserialize(value);
  if (!read) return;
  const auto again = model::NoCachingConfig::deserialize(library_value(read->body()));
  check(again.ok());
  check(*again == *read);
}

void check_compose(std::string_view text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const auto read = model::ComposeRequest::deserialize(value);
  if (!read) return;
  std::string written;
  json::ObjectWriter w(written);
  w.string("method", read->method);
  w.string("url", read->url);
  json::append_pair_list(w.key("headers"), read->headers);
  w.string("body", read->body);
  w.close();
  const auto again = model::ComposeRequest::deserialize(library_value(written));
  check(again.ok());
  check(*again == *read);
}

void check_domain_list(std::string_view text) {
  const auto domains = brelvo::store::decode_domain_list(text);
  if (!domains) return;
  check(json::parse(text).ok());
  const std::string written = brelvo::store::encode_domain_list(*domains);
  const auto again = brelvo::store::decode_domain_list(written);
  check(again.has_value());
  check(*again == *domains);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      check_plain_reader(text);
      break;
    case 1:
      check_flow(text);
      break;
    case 2:
      check_record_round_trip<model::Timing>(text);
      break;
    case 3:
      check_record_round_trip<model::RuleHit>(text);
      break;
    case 4:
      check_record_round_trip<model::WebSocketMessage>(text);
      break;
    case 5:
      check_rule(text);
      break;
    case 6:
      check_no_caching(text);
      break;
    case 7:
      check_compose(text);
      break;
    default:
      check_domain_list(text);
      break;
  }
  return 0;
}
