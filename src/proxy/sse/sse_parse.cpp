#include "proxy/sse/sse_parse.h"

#include <charconv>

#include "model/json_reader.h"
#include "model/json_writer.h"
#include "model/records.h"
#include "platform/unicode.h"
#include "store/store.h"

namespace brelvo::proxy::sse {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void write_optional_string(model::json::ObjectWriter& w, std::string_view key,
                           const std::optional<std::string>& value) {
  if (value) {
    w.string(key, *value);
  } else {
    w.null(key);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('\n');
    out += parts[i];
  }
  return out;
}

// The last member named `key` of an object (later keys win, as in a map).
const model::json::Value* member(const model::json::Value& object, std::string_view key) {
  if (object.type != model::json::Type::Object) return nullptr;
  const model::json::Value* found = nullptr;
  for (const auto& m : object.members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

// Appends what fits of `text` into `buffer` (up to kMaxAggregate bytes, cut
// on a character boundary); true when something had to be left out.
bool append_limited(std::string& buffer, std::string_view text) {
  const std::size_t room = kMaxAggregate - std::min(buffer.size(), kMaxAggregate);
  if (text.size() <= room) {
    buffer += text;
    return false;
  }
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  buffer += text.substr(0, cut);
  return true;
}

struct Aggregation {
  std::string content;
  std::string reasoning;
  bool openai = false;
  bool done = false;
  bool not_json = false;
  bool cut = false;

  void add(std::string_view data) {
    const std::string_view trimmed = platform::trim_unicode_whitespace(data);
    if (trimmed == "[DONE]") {
      done = true;
      return;
    }
    if (trimmed.empty()) return;
    auto value = model::json::parse(trimmed);
    if (!value) {
      not_json = true;
      return;
    }
    const model::json::Value* choices = member(*value, "choices");
    if (!choices || choices->type != model::json::Type::Array) return;
    openai = true;
    if (choices->items.empty()) return;
    const model::json::Value& first = choices->items.front();
    const model::json::Value* delta = member(first, "delta");
    if (!delta) delta = member(first, "message");
    if (!delta) return;
    if (const auto* c = member(*delta, "content"); c && c->type == model::json::Type::String) {
      cut |= append_limited(content, c->text);
    }
    if (const auto* r = member(*delta, "reasoning_content");
        r && r->type == model::json::Type::String) {
      cut |= append_limited(reasoning, r->text);
    }
  }
};

void aggregate(SseParse& result) {
  if (result.events.empty()) return;
  Aggregation a;
  for (const SseEvent& event : result.events) a.add(event.data);
  if (!a.openai && !a.done) return;
  result.format = "openai";
  const std::string exceeded = "Aggregated message exceeded " +
                               std::to_string(kMaxAggregate / 1024) + " KiB and was truncated";
  std::vector<std::string> parts;
  if (!a.reasoning.empty()) parts.push_back("[reasoning]\n" + a.reasoning);
  if (!a.content.empty()) parts.push_back(std::move(a.content));
  if (!parts.empty()) {
    std::string joined = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) joined += "\n\n" + parts[i];
    result.aggregated = std::move(joined);
    if (a.cut) result.parse_error = exceeded;
    return;
  }
  if (a.cut) {
    result.parse_error = exceeded;
  } else if (a.not_json) {
    result.parse_error =
        "OpenAI-style stream, but no message content was found (some data lines are not JSON)";
  } else {
    result.parse_error = "OpenAI-style stream, but no message content was found";
  }
}

}  // namespace

void SseEvent::serialize(std::string& out) const {
  model::json::ObjectWriter w(out);
  write_optional_string(w, "event", event);
  write_optional_string(w, "id", id);
  if (retry) {
    w.uint("retry", *retry);
  } else {
    w.null("retry");
  }
  w.string("data", data);
  write_optional_string(w, "comment", comment);
  w.uint("dataLines", data_lines);
  w.boolean("heartbeat", heartbeat);
  w.close();
}

bool BlockBuilder::push(std::string_view line) {
  if (line.front() == ':') {
    has_comment = true;
    std::string_view text = line.substr(1);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    comments.emplace_back(text);
    return false;
  }
  std::string_view name = line;
  std::string_view value;
  if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    data.emplace_back(value);
  } else if (name == "event") {
    event = std::string(value);
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) id = std::string(value);
  } else if (name == "retry") {
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    const bool digits =
        !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits && std::from_chars(value.data(), end, number).ec == std::errc()) {
      retry = number;
    } else {
      retry.reset();
    }
  } else {
    return false;
  }
  return true;
}

std::optional<SseEvent> BlockBuilder::finish() && {
  if (data.empty()) return std::nullopt;
  SseEvent e;
  e.event = std::move(event);
  e.id = std::move(id);
  e.retry = retry;
  e.data = join(data);
  if (!comments.empty()) e.comment = join(comments);
  e.data_lines = data.size();
  return e;
}

const SseEvent* end_block(BlockBuilder& block, std::vector<SseEvent>& events,
                          std::uint64_t& heartbeats, bool& truncated) {
  const bool comment = block.has_comment;
  std::optional<SseEvent> event = std::move(block).finish();
  block = BlockBuilder();
  if (!event) {
    if (comment) ++heartbeats;
    return nullptr;
  }
  if (events.size() >= kMaxEvents) {
    truncated = true;
    return nullptr;
  }
  events.push_back(std::move(*event));
  return &events.back();
}

std::string SseParse::body() const {
  std::string out;
  model::json::ObjectWriter w(out);
  model::json::append_record_list(w.key("events"), events);
  write_optional_string(w, "aggregated", aggregated);
  w.string("format", format);
  write_optional_string(w, "parseError", parse_error);
  w.uint("heartbeats", heartbeats);
  w.boolean("truncated", truncated);
  w.boolean("isSse", is_sse);
  w.close();
  return out;
}

bool is_sse_headers(const model::HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!platform::ascii_iequals(name, "content-type")) continue;
    const std::string_view media = std::string_view(value).substr(0, value.find(';'));
    if (platform::ascii_iequals(platform::trim_unicode_whitespace(media), "text/event-stream"))
      return true;
  }
  return false;
}

SseParse parse(std::string_view body) {
  if (body.size() > 2 && body.starts_with(kBom)) body.remove_prefix(3);
  SseParse result;
  if (platform::trim_unicode_whitespace(body).empty()) return result;

  bool any_field = false;
  BlockBuilder block;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t end = body.find_first_of("\r\n", pos);
    const std::string_view line =
        body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = body.size();
    } else {
      pos = end + ((body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') ? 2 : 1);
    }
    if (line.empty()) {
      end_block(block, result.events, result.heartbeats, result.truncated);
    } else if (block.push(line)) {
      any_field = true;
    }
  }
  end_block(block, result.events, result.heartbeats, result.truncated);

  if (!any_field) {
    result.is_sse = false;
    result.parse_error = "Body is not an SSE stream: no field lines found";
    return result;
  }
  aggregate(result);
  return result;
}

}  // namespace brelvo::proxy::sse

namespace brelvo::proxy {

Result<sse::SseParse> parse_sse(store::Store& store, std::string_view flow_id) {
  auto listed = store.flows("");
  if (!listed) return std::move(listed).take_error();
  for (const model::Flow& flow : listed->flows) {
    if (flow.id == flow_id) return sse::parse(flow.response_body);
  }
  return Error{"flow not found"};
}

}  // namespace brelvo::proxy
