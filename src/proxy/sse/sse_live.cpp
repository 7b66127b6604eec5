#include "proxy/sse/sse_live.h"

#include "base/utf8.h"
#include "model/json_writer.h"
#include "proxy/sse/live.h"

namespace brelvo::proxy::sse {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kEventName = "sse-live";

// The decodable text of `bytes` with each invalid byte replaced; stops only
// at an incomplete character at the end. Returns the bytes consumed.
std::size_t decode_into(std::string_view bytes, std::string& text) {
  std::size_t consumed = 0;
  while (consumed < bytes.size()) {
    auto [piece, n] = LiveBody::char_delta(bytes.substr(consumed));
    if (n == 0) break;
    text += piece;
    consumed += n;
  }
  return consumed;
}

}  // namespace

std::string SseLiveUpdate::body() const {
  std::string out;
  model::json::ObjectWriter w(out);
  w.string("flowId", flow_id);
  w.string("url", url);
  w.string("method", method);
  if (status) {
    w.uint("status", *status);
  } else {
    w.null("status");
  }
  model::json::append_pair_list(w.key("responseHeaders"), response_headers);
  model::json::append_record_list(w.key("events"), events);
  w.uint("eventCount", event_count);
  w.uint("heartbeats", heartbeats);
  w.boolean("truncated", truncated);
  w.boolean("done", done);
  w.close();
  return out;
}

UpdateSink app_sink() {
  return [](const SseLiveUpdate& update) {
    if (live::app() != nullptr) live::emit(kEventName, update.body());
  };
}

SseLive SseLive::start(std::string flow_id, std::string url, std::string method,
                       std::optional<std::uint16_t> status, model::HeaderList response_headers,
                       UpdateSink sink) {
  SseLive feed;
  feed.update_.flow_id = std::move(flow_id);
  feed.update_.url = std::move(url);
  feed.update_.method = std::move(method);
  feed.update_.status = status;
  feed.update_.response_headers = std::move(response_headers);
  feed.sink_ = std::move(sink);
  feed.closed_ = false;
  if (feed.sink_) feed.sink_(feed.update_);
  return feed;
}

SseLive SseLive::off() { return SseLive(); }

void SseLive::take_line(std::string_view line, std::vector<SseEvent>& fresh) {
  if (!line.empty()) {
    builder_.push(line);
    return;
  }
  if (const SseEvent* event = end_block(builder_, events_, heartbeats_, truncated_))
    fresh.push_back(*event);
}

void SseLive::feed(std::string_view text) {
  if (closed_) return;
  if (!started_ && !text.empty()) {
    started_ = true;
    if (text.size() > 2 && text.starts_with(kBom)) text.remove_prefix(3);
  }
  pending_ += text;
  std::vector<SseEvent> fresh;
  std::size_t start = 0;  // start of the line being cut
  std::size_t pos = scanned_;
  for (;;) {
    const std::size_t end = pending_.find_first_of("\r\n", pos);
    if (end == std::string::npos) break;
    std::size_t next = end + 1;
    if (pending_[end] == '\r') {
      if (end + 1 == pending_.size()) break;  // maybe the first half of CR LF
      if (pending_[end + 1] == '\n') next = end + 2;
    }
    take_line(std::string_view(pending_).substr(start, end - start), fresh);
    start = pos = next;
  }
  pending_.erase(0, start);
  scanned_ = pending_.empty() ? 0 : pending_.size() - (pending_.back() == '\r' ? 1 : 0);
  if (fresh.empty()) return;
  update_.events = std::move(fresh);
  update_.event_count = events_.size();
  update_.heartbeats = heartbeats_;
  update_.truncated = truncated_;
  if (sink_) sink_(update_);
}

void SseLive::finish() {
  if (closed_) return;
  closed_ = true;
  update_.done = true;
  update_.events.clear();
  if (sink_) sink_(update_);
}

std::pair<std::string, std::size_t> LiveBody::char_delta(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(bytes, i);
    if (step.valid) {
      i += step.length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const bool incomplete = lead >= 0xC2 && lead <= 0xF4 && i + step.length == bytes.size();
    if (incomplete) return {std::string(bytes.substr(0, i)), i};
    std::string text(bytes.substr(0, i));
    text += "\xEF\xBF\xBD";
    return {std::move(text), i + 1};
  }
  return {std::string(bytes), bytes.size()};
}

void live_refresh(SseLive& feed, LiveBody& body, std::string_view data) {
  if (feed.closed() || body.text_pos >= data.size()) return;
  std::string text;
  body.text_pos += decode_into(data.substr(static_cast<std::size_t>(body.text_pos)), text);
  if (!text.empty()) feed.feed(text);
}

}  // namespace brelvo::proxy::sse
