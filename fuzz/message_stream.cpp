#include "message_stream.h"

#include <algorithm>
#include <utility>

#include "http/head_edit.h"
#include "http/messages.h"
#include "http/target.h"
#include "platform/unicode.h"

namespace brelvo::fuzz {

using http::MessageParser;

std::optional<FuzzInput> read_input(const std::uint8_t* data, std::size_t size) {
  if (size < kPlanBytes) return std::nullopt;
  FuzzInput out;
  out.plan.stop_at_head = (data[0] & 1) != 0;
  out.plan.head_request = (data[0] & 2) != 0;
  out.plan.empty_port_ok = (data[0] & 4) != 0;
  std::copy(data + 1, data + kPlanBytes, out.plan.pieces.begin());
  const char* bytes = reinterpret_cast<const char*>(data);
  out.stream = std::string_view(bytes + kPlanBytes, size - kPlanBytes);
  return out;
}

namespace {

// Ends the message once its parser has had every byte it will get, and
// checks what holds for any message.
void finish(MessageParser& parser, Message& m) {
  if (!m.error && !parser.done()) {
    if (auto error = parser.end_of_stream()) m.error = error->kind;
    // The end of the stream either completes the message or refuses it.
    require(m.error || parser.done());
  }
  m.head_done = parser.head_done();
  m.done = parser.done();
  m.consumed = parser.consumed();
  if (m.head_done) m.head = parser.head();
  m.body = parser.body();

  require(m.consumed <= m.used);
  if (m.done) require(m.head_done);
  if (!m.complete()) return;
  require(m.head.length <= m.consumed);
  // Where the message ended agrees with the framing its head announced.
  using Kind = http::Framing::Kind;
  switch (m.head.framing.kind) {
    case Kind::None:
      require(m.consumed == m.head.length);
      break;
    case Kind::Length:
      require(m.consumed == m.head.length + m.head.framing.length);
      break;
    case Kind::Chunked:
      // A chunked body holds "0\r\n\r\n" at least.
      require(m.consumed >= m.head.length + 5);
      break;
    case Kind::UntilClose:
      break;
  }
}

MessageParser new_parser(MessageParser::Role role, const FeedPlan& plan, bool keep_body) {
  MessageParser parser(role, plan.head_request);
  parser.keep_body(keep_body);
  return parser;
}

}  // namespace

std::vector<Message> parse_whole(std::string_view stream, MessageParser::Role role,
                                 const FeedPlan& plan, bool keep_body, std::size_t max_messages) {
  std::vector<Message> out;
  std::size_t offset = 0;
  while (offset < stream.size() && out.size() < max_messages) {
    MessageParser parser = new_parser(role, plan, keep_body);
    Message m;
    m.offset = offset;
    const std::string_view rest = stream.substr(offset);
    const MessageParser::Fed fed = parser.feed(rest);
    require(fed.used <= rest.size());
    m.used = fed.used;
    offset += fed.used;
    if (fed.error) m.error = fed.error->kind;
    finish(parser, m);
    const bool go_on = m.complete();
    out.push_back(std::move(m));
    if (!go_on) break;
  }
  return out;
}

std::vector<Message> parse_in_pieces(std::string_view stream, MessageParser::Role role,
                                     const FeedPlan& plan, bool keep_body,
                                     std::size_t max_messages) {
  std::vector<Message> out;
  std::string pending;     // handed over, not used yet
  std::size_t next = 0;    // the first stream byte not handed over yet
  std::size_t offset = 0;  // the stream offset of pending's first byte
  std::size_t piece = 0;
  while ((!pending.empty() || next < stream.size()) && out.size() < max_messages) {
    MessageParser parser = new_parser(role, plan, keep_body);
    Message m;
    m.offset = offset;
    // What the message before left over is shown first, on its own.
    bool show_again = !pending.empty();
    for (;;) {
      if (!show_again) {
        if (next == stream.size()) break;
        const std::size_t size = std::size_t{plan.pieces[piece++ % plan.pieces.size()]} + 1;
        const std::string_view bytes = stream.substr(next, size);
        pending.append(bytes);
        next += bytes.size();
      }
      const bool stop = plan.stop_at_head && !parser.head_done();
      const MessageParser::Fed fed = parser.feed(pending, stop);
      require(fed.used <= pending.size());
      pending.erase(0, fed.used);
      offset += fed.used;
      m.used += fed.used;
      if (fed.error) {
        m.error = fed.error->kind;
        break;
      }
      if (parser.done()) break;
      // Stopping at the head leaves the body's first bytes unused.
      show_again = stop && parser.head_done();
    }
    finish(parser, m);
    const bool go_on = m.complete();
    out.push_back(std::move(m));
    if (!go_on) break;
  }
  return out;
}

void require_same(const std::vector<Message>& whole, const std::vector<Message>& pieces) {
  require(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const Message& a = whole[i];
    const Message& b = pieces[i];
    require(a.error == b.error);
    // A broken message may be refused where the fault shows, or, when its
    // last bytes came in pieces too short to show it, at the end of the
    // input: refused either way, with or without its head.
    if (a.error && b.error) continue;
    require(a.head_done == b.head_done);
    require(a.done == b.done);
    if (a.head_done) require(a.head == b.head);
    if (a.complete()) {
      require(a.offset == b.offset);
      require(a.used == b.used);
      require(a.consumed == b.consumed);
      require(a.body == b.body);
    }
  }
}

void require_close_edit_parses(std::string_view stream, const Message& message,
                               MessageParser::Role role, bool head_request) {
  (void)stream;
  if (role != MessageParser::Role::Response || !message.complete()) return;
  const http::Head& before = message.head;
  http::Response relayed{before, {}};
  http::relay_to_client(relayed.head, http::ClientConnection::Closes);
  // A head the parser took is always one the writer writes.
  const auto written = http::head_bytes(relayed);
  require(written.ok());
  const std::string& edited = *written;
  MessageParser parser(role, head_request);
  const MessageParser::Fed fed = parser.feed(edited, /*stop_at_head=*/true);
  require(!fed.error);
  require(parser.head_done());
  require(fed.used == edited.size());
  const http::Head& after = parser.head();
  require(!after.keep_alive);
  require(after.length == edited.size());
  require(after.status == before.status && after.reason == before.reason);
  require(after.version == before.version);
  require(after.framing == before.framing);
  auto others = [](const std::vector<http::Field>& fields) {
    std::vector<http::Field> out;
    for (const http::Field& field : fields) {
      if (!platform::ascii_iequals(field.name, "connection") &&
          !platform::ascii_iequals(field.name, "keep-alive") &&
          !platform::ascii_iequals(field.name, "content-length"))
        out.push_back(field);
    }
    return out;
  };
  require(!after.fields.empty() && after.fields.back() == http::Field{"Connection", "close"});
  require(others(after.fields) == others(before.fields));
}

namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.:[]").find(c) != std::string_view::npos;
}

}  // namespace

void check_authority_and_target(std::string_view text, bool empty_port_ok) {
  if (http::is_host(text)) require(std::all_of(text.begin(), text.end(), is_host_char));
  if (auto port = http::parse_port(text)) {
    require(*port != 0);
    require(std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
  if (auto authority = http::split_authority(text, 80, empty_port_ok)) {
    require(http::is_host(authority->host));
    require(std::all_of(authority->host.begin(), authority->host.end(), is_host_char));
    require(authority->port != 0);
  }
  if (auto origin = http::origin_form_of(text)) {
    require(!origin->empty() && origin->front() == '/');
    require(origin->find('#') == std::string::npos);
  }
}

std::vector<Message> parse_and_check(std::string_view stream, http::MessageParser::Role role,
                                     const FeedPlan& plan, bool keep_body,
                                     std::size_t max_messages) {
  auto whole = parse_whole(stream, role, plan, keep_body, max_messages);
  const auto pieces = parse_in_pieces(stream, role, plan, keep_body, max_messages);
  require_same(whole, pieces);
  for (const Message& message : whole)
    require_close_edit_parses(stream, message, role, plan.head_request);
  return whole;
}

}  // namespace brelvo::fuzz
