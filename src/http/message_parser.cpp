#include "http/message_parser.h"

#include "http/target.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace brelvo::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using beast::error_code;
using beast::string_view;

namespace {

// A chunk size from here on is refused.
constexpr std::uint64_t kChunkSizeLimit = std::uint64_t{1} << 63;
// Fields most heads stay within.
constexpr std::size_t kUsualHeadFields = 16;

bool is_tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_blank(text[at])) ++at;
}

// A token at `at`, moving past it; false when there is none.
bool take_token(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && is_tchar(text[at])) ++at;
  return at > start;
}

// A quoted string at `at` (its opening quote), moving past its closing
// quote; false when it is not one, or not closed within `text`. Its bytes
// are taken as the chunk parser takes them: a backslash escapes the next
// byte. (A field value holds no control character besides a tab anyway.)
bool take_quoted(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size(); ++at) {
    if (text[at] == '"') {
      ++at;
      return true;
    }
    if (text[at] == '\\' && ++at == text.size()) return false;
  }
  return false;
}

// `;name=value` parameters (value a token or a quoted string) from `at` to
// the end of `text`, blanks allowed around each ";" and "="; with
// `value_optional` a parameter may have no value (as a chunk extension).
bool parameters_to_end(std::string_view text, std::size_t at, bool value_optional) {
  for (;;) {
    skip_blanks(text, at);
    if (at == text.size()) return true;
    if (text[at] != ';') return false;
    ++at;
    skip_blanks(text, at);
    if (!take_token(text, at)) return false;
    skip_blanks(text, at);
    if (at == text.size() || text[at] != '=') {
      if (!value_optional) return false;
      continue;
    }
    ++at;
    skip_blanks(text, at);
    if (at < text.size() && text[at] == '"') {
      if (!take_quoted(text, at)) return false;
    } else if (!take_token(text, at)) {
      return false;
    }
  }
}

// One transfer coding of a Transfer-Encoding list.
struct Coding {
  std::string name;
  bool parameters = false;
};

// Appends the codings of one Transfer-Encoding value: a comma-separated list
// of codings, each a token with optional parameters (empty elements are
// skipped). False when the value is no such list.
bool append_codings(std::string_view value, std::vector<Coding>& out) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    // A comma inside a quoted parameter value ends no element.
    while (end < value.size() && value[end] != ',') {
      if (value[end] == '"') {
        if (!take_quoted(value, end)) return false;
      } else {
        ++end;
      }
    }
    const std::string_view element = value.substr(start, end - start);
    std::size_t at = 0;
    skip_blanks(element, at);
    if (at < element.size()) {
      const std::size_t name_start = at;
      if (!take_token(element, at)) return false;
      Coding coding{std::string(element.substr(name_start, at - name_start))};
      std::size_t rest = at;
      skip_blanks(element, rest);
      coding.parameters = rest < element.size();
      if (!parameters_to_end(element, at, false)) return false;
      out.push_back(coding);
    }
    if (end == value.size()) return true;
    start = end + 1;
  }
}

// True when `line` (without its CR LF) is a chunk-size line: hexadecimal
// digits, then chunk extensions (";name" or ";name=value", the value a token
// or a quoted string).
bool is_chunk_size_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
  if (at == 0) return false;
  return parameters_to_end(line, at, true);
}

// The parser's callbacks: the head's fields and the body's data. Trailer
// fields are checked by the parser and otherwise dropped.
template <bool IsRequest>
class Callbacks final : public bhttp::basic_parser<IsRequest> {
 public:
  Callbacks(Head& head, std::string& body) : head_(head), body_(body) {
    // The parser takes a head's fields as they come and applies its limit
    // to what it has not taken yet; feed() counts the whole head. This
    // limit is only a backstop.
    this->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes + 1));
    this->body_limit(boost::none);
    this->eager(false);
  }

  bool keep = false;
  std::uint64_t keep_limit = 0;
  bool kept_cut = false;  // data past keep_limit came
  std::optional<ParseError> own_error;
  // Data bytes of the current chunk not seen yet, and whether a chunk with
  // data came (its data is followed by a CR LF before the next size line).
  std::uint64_t chunk_left = 0;
  bool had_chunk_data = false;

 private:
  void on_request_impl(bhttp::verb, string_view method, string_view target, int version,
                       error_code& ec) override {
    // A target is ASCII (the parser refuses control characters itself).
    const std::string_view bytes(target.data(), target.size());
    if (std::any_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
      fail(ec, ParseError::Kind::Invalid, "bad target");
      return;
    }
    head_.method.assign(method.data(), method.size());
    head_.target = encode_loose_target(bytes);
    head_.version = static_cast<unsigned>(version);
  }

  void on_response_impl(int code, string_view reason, int version, error_code& ec) override {
    if (version < 10 || version > 11) {
      fail(ec, ParseError::Kind::Invalid, "bad version");
      return;
    }
    head_.status = static_cast<unsigned>(code);
    head_.reason.assign(reason.data(), reason.size());
    head_.version = static_cast<unsigned>(version);
  }

  void on_field_impl(bhttp::field field, string_view name, string_view value,
                     error_code& ec) override {
    if (this->is_header_done()) return;  // a trailer field
    if (head_.fields.size() == kMaxHeadFields) {
      fail(ec, ParseError::Kind::TooLarge,
           "more than " + std::to_string(kMaxHeadFields) + " header fields");
      return;
    }
    // Room for a usual head's fields at once, not grown field by field.
    if (head_.fields.empty()) head_.fields.reserve(kUsualHeadFields);
    head_.fields.push_back(
        Field{std::string(name.data(), name.size()), std::string(value.data(), value.size())});
    if (field == bhttp::field::transfer_encoding) {
      if (!append_codings(std::string_view(value.data(), value.size()), codings_))
        codings_invalid_ = true;
      transfer_encoding_ = true;
    } else if (field == bhttp::field::content_length) {
      content_length_ = true;
    }
  }

  void on_header_impl(error_code& ec) override {
    // A length next to a transfer coding is the classic way to make two
    // peers disagree on where a message ends.
    if (transfer_encoding_ && content_length_) {
      fail(ec, ParseError::Kind::Invalid, "Transfer-Encoding together with Content-Length");
      return;
    }
    if (!transfer_encoding_ || this->skip()) return;
    auto is_chunked = [](const Coding& coding) {
      return platform::ascii_iequals(coding.name, "chunked");
    };
    // Chunked applied once, last and without parameters. A value that is
    // no list of codings ("chunked abc") frames nothing.
    const bool ends_chunked = !codings_invalid_ && !codings_.empty() &&
                              is_chunked(codings_.back()) && !codings_.back().parameters &&
                              std::none_of(codings_.begin(), codings_.end() - 1, is_chunked);
    if constexpr (!IsRequest) {
      // A response without a body frames nothing with its codings.
      const unsigned status = head_.status;
      if (status / 100 == 1 || status == 204 || status == 304) return;
      // A response whose codings do not end in chunked runs until the close;
      // one whose list does not read, or ends in a chunked applied twice or
      // with parameters, has no end both peers agree on.
      const bool last_chunked = !codings_.empty() && is_chunked(codings_.back());
      if (codings_invalid_ || (last_chunked && !ends_chunked) || ends_chunked != this->chunked())
        fail(ec, ParseError::Kind::Invalid, "bad Transfer-Encoding");
      return;
    }
    // A request body must end in chunked, and chunked is the only coding a
    // proxy can take apart.
    if (!ends_chunked || !this->chunked()) {
      fail(ec, ParseError::Kind::Invalid, "bad Transfer-Encoding");
      return;
    }
    if (codings_.size() > 1)
      fail(ec, ParseError::Kind::NotImplemented, "unsupported Transfer-Encoding");
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  // A body framed otherwise than chunked is the bytes after the head, kept
  // by the caller.
  std::size_t on_body_impl(string_view data, error_code&) override { return data.size(); }

  void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override {
    if (size >= kChunkSizeLimit) {
      fail(ec, ParseError::Kind::Invalid, "chunk size too large");
      return;
    }
    chunk_left = size;
    if (size > 0) had_chunk_data = true;
  }

  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override {
    if (keep) {
      const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(
          keep_limit - std::min<std::uint64_t>(keep_limit, body_.size()), data.size()));
      body_.append(data.data(), room);
      if (room < data.size()) kept_cut = true;
    }
    chunk_left -= std::min<std::uint64_t>(chunk_left, data.size());
    return data.size();
  }

  void on_finish_impl(error_code&) override {}

  void fail(error_code& ec, ParseError::Kind kind, std::string text) {
    own_error = ParseError{kind, std::move(text)};
    ec = bhttp::error::bad_transfer_encoding;  // any error stops the parser
  }

  Head& head_;
  std::string& body_;
  std::vector<Coding> codings_;
  bool codings_invalid_ = false;
  bool transfer_encoding_ = false;
  bool content_length_ = false;
};

}  // namespace

class MessageParser::Impl {
 public:
  explicit Impl(Role role) {
    if (role == Role::Request)
      request.emplace(head, body);
    else
      response.emplace(head, body);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  template <class F>
  decltype(auto) visit(F&& f) {
    if (request) return f(*request);
    return f(*response);
  }

  Head head;
  std::string body;
  std::optional<Callbacks<true>> request;
  std::optional<Callbacks<false>> response;
};

MessageParser::MessageParser(Role role, bool head_request) : impl_(std::make_unique<Impl>(role)) {
  if (role == Role::Response && head_request) impl_->response->skip(true);
}

MessageParser::~MessageParser() = default;
MessageParser::MessageParser(MessageParser&&) noexcept = default;
MessageParser& MessageParser::operator=(MessageParser&&) noexcept = default;

const Head& MessageParser::head() const { return impl_->head; }
Head& MessageParser::head() { return impl_->head; }
std::string& MessageParser::body() { return impl_->body; }

void MessageParser::keep_body(bool keep, std::uint64_t limit) {
  impl_->visit([&](auto& p) {
    p.keep = keep;
    p.keep_limit = limit;
  });
}

bool MessageParser::body_cut() const {
  return impl_->request ? impl_->request->kept_cut : impl_->response->kept_cut;
}

bool MessageParser::head_done() const {
  if (failed_) return false;
  return impl_->request ? impl_->request->is_header_done() : impl_->response->is_header_done();
}

bool MessageParser::done() const {
  if (failed_) return false;
  if (ended_) return true;
  return impl_->request ? impl_->request->is_done() : impl_->response->is_done();
}

void MessageParser::limit_message(std::uint64_t max) { max_message_ = max; }

namespace {

template <class P>
Framing framing_of(const P& parser, const Head& head) {
  // Done at its head: no body, whatever its fields announced (a HEAD or
  // CONNECT answer, 1xx, 204, 304), or an announced length of 0.
  if (parser.is_done()) {
    if (!parser.skip() && head.status / 100 != 1 && head.status != 204 && head.status != 304 &&
        parser.content_length())
      return {Framing::Kind::Length, 0};
    return {Framing::Kind::None, 0};
  }
  if (parser.chunked()) return {Framing::Kind::Chunked, 0};
  if (parser.need_eof()) return {Framing::Kind::UntilClose, 0};
  return {Framing::Kind::Length, parser.content_length().value_or(0)};
}

ParseError head_too_large() {
  return ParseError{ParseError::Kind::TooLarge,
                    "head exceeds " + std::to_string(kMaxHeadBytes / 1024) + " KiB"};
}

ParseError error_of(const std::optional<ParseError>& own, const error_code& ec) {
  if (own) return *own;
  if (ec == bhttp::error::header_limit) return head_too_large();
  return ParseError{ParseError::Kind::Invalid, ec.message()};
}

// Why `rest` (the bytes at a chunk-size line, behind the CR LF that must end
// the previous chunk's data when `after_data`) cannot start a chunk, as far
// as its bytes show: chunk data not followed by CR LF, or a whole size line
// that does not read. None while they may still do.
std::optional<ParseError> chunk_line_error(std::string_view rest, bool after_data) {
  if (after_data) {
    if (!std::string_view("\r\n").starts_with(rest.substr(0, 2)))
      return ParseError{ParseError::Kind::Invalid, "bad chunk"};
    rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
  }
  const auto end = rest.find("\r\n");
  if (end == std::string_view::npos || is_chunk_size_line(rest.substr(0, end))) return std::nullopt;
  // The parser reads a quoted chunk extension past the end of its line and
  // would wait for a closing quote that never comes.
  return ParseError{ParseError::Kind::Invalid, "bad chunk extension"};
}

// True when `rest` (as for chunk_line_error) starts with the whole line of
// the last chunk: its end has come, whatever of its trailer section follows.
bool starts_with_last_chunk(std::string_view rest, bool after_data) {
  if (after_data) {
    if (!rest.starts_with("\r\n")) return false;
    rest.remove_prefix(2);
  }
  const auto end = rest.find("\r\n");
  if (end == std::string_view::npos) return false;
  // A size line whose digits are all zeros.
  const std::string_view line = rest.substr(0, end);
  const auto zeros = std::min(line.find_first_not_of('0'), line.size());
  return zeros > 0 && is_chunk_size_line(line) &&
         (zeros == line.size() || !std::isxdigit(static_cast<unsigned char>(line[zeros])));
}

// "HTTP/d.d ddd" and nothing else.
bool is_bare_status_line(std::string_view line) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return line.size() == 12 && line.starts_with("HTTP/") && digit(line[5]) && line[6] == '.' &&
         digit(line[7]) && line[8] == ' ' && digit(line[9]) && digit(line[10]) && digit(line[11]);
}

}  // namespace

MessageParser::Fed MessageParser::feed(std::string_view bytes, bool stop_at_head) {
  Fed out;
  std::size_t at = 0;
  if (impl_->request && !started_) {
    // Empty lines before a request line are skipped; a CONNECT's body is
    // the tunnel, never a message body.
    while (bytes.size() - at >= 2 && bytes[at] == '\r' && bytes[at + 1] == '\n') at += 2;
    std::string_view rest = bytes.substr(at);
    constexpr std::string_view kConnect = "CONNECT ";
    if (rest.empty() || (rest.size() < kConnect.size() && kConnect.starts_with(rest)) ||
        rest == "\r") {
      out.used = at;
      return out;
    }
    if (rest.starts_with(kConnect)) impl_->request->skip(true);
    started_ = true;
  } else if (impl_->response && !started_) {
    // A status line without the blank before its (empty) reason is common
    // enough to take: the parser is shown it with the blank.
    const auto eol = bytes.find("\r\n");
    if (eol == std::string_view::npos) {  // not even a start line yet
      if (bytes.size() > kMaxHeadBytes) {
        out.error = head_too_large();
        failed_ = true;
      }
      return out;
    }
    started_ = true;
    const std::string_view line = bytes.substr(0, eol);
    if (is_bare_status_line(line)) {
      const std::string shown = std::string(line) + " \r\n";
      error_code ec;
      impl_->response->put(boost::asio::const_buffer(shown.data(), shown.size()), ec);
      if (ec && ec != bhttp::error::need_more) {
        out.error = error_of(impl_->response->own_error, ec);
        failed_ = true;
        return out;
      }
      at = eol + 2;
      consumed_ = at;
    }
  } else {
    started_ = true;
  }
  impl_->visit([&](auto& parser) {
    while (at < bytes.size() && !parser.is_done()) {
      // Boost 1.81's chunk parser asserts (in builds with assertions) that
      // it is shown at least five bytes again once it has seen the last
      // chunk's size line ("0\r\n" and one more byte trip it). Fewer bytes
      // starting a size line of 0 cannot end the body anyway, so they wait.
      if (parser.is_header_done() && parser.chunked() && bytes.size() - at < 5 &&
          bytes[at] == '0') {
        // (A '0' inside a chunk's data is data: only a size line is looked at.)
        auto bad = parser.chunk_left == 0
                       ? chunk_line_error(bytes.substr(at), parser.had_chunk_data)
                       : std::nullopt;
        if (bad) {
          out.error = std::move(bad);
          failed_ = true;
        }
        break;
      }
      error_code ec;
      const bool had_head = parser.is_header_done();
      const std::size_t n =
          parser.put(boost::asio::const_buffer(bytes.data() + at, bytes.size() - at), ec);
      at += n;
      consumed_ += n;
      if (!had_head && parser.is_header_done() && !ec) {
        if (consumed_ > kMaxHeadBytes) {
          out.error = head_too_large();
          failed_ = true;
          break;
        }
        impl_->head.length = static_cast<std::size_t>(consumed_);
        impl_->head.keep_alive = parser.keep_alive();
        impl_->head.framing = framing_of(parser, impl_->head);
        parser.eager(true);
      }
      if (ec == bhttp::error::need_more) {
        // Short of the head's end, every byte shown belongs to the head.
        if (!parser.is_header_done() && consumed_ + (bytes.size() - at) > kMaxHeadBytes) {
          out.error = head_too_large();
          failed_ = true;
        } else if (parser.is_header_done() && parser.chunked() && parser.chunk_left == 0) {
          if (auto bad = chunk_line_error(bytes.substr(at), parser.had_chunk_data)) {
            out.error = std::move(bad);
            failed_ = true;
          }
        }
        break;
      }
      if (ec) {
        out.error = error_of(parser.own_error, ec);
        failed_ = true;
        break;
      }
      // A chunk whose data cannot fit is refused when its size line comes,
      // not once its data has filled what the message may hold.
      if (parser.chunk_left > 0 && consumed_ + parser.chunk_left > max_message_) {
        out.error = ParseError{ParseError::Kind::Invalid, "chunk size too large"};
        failed_ = true;
        break;
      }
      if (n == 0 || (stop_at_head && parser.is_header_done())) break;
    }
  });
  out.used = at;
  return out;
}

std::optional<ParseError> MessageParser::end_of_stream(std::string_view rest) {
  if (failed_) return ParseError{ParseError::Kind::Invalid, "message refused"};
  if (!started_ || consumed_ == 0) return ParseError{ParseError::Kind::Invalid, "partial message"};
  std::optional<ParseError> out;
  impl_->visit([&](auto& parser) {
    if (parser.is_done() || ended_) return;
    // A chunked body is whole once its last chunk came: a trailer section
    // cut off by the close takes nothing from it (its fields are dropped
    // anyway).
    if (parser.is_header_done() && parser.chunked() && parser.chunk_left == 0 &&
        starts_with_last_chunk(rest, parser.had_chunk_data)) {
      consumed_ += rest.size();
      ended_ = true;
      return;
    }
    error_code ec;
    parser.put_eof(ec);
    if (ec) out = error_of(parser.own_error, ec);
  });
  return out;
}

std::optional<std::string> unfolded_head(std::string_view bytes, const Head& head) {
  if (bytes.find("\r\n ") == std::string_view::npos &&
      bytes.find("\r\n\t") == std::string_view::npos)
    return std::nullopt;
  std::size_t at = bytes.find("\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  out.append(bytes.substr(0, at + 2));  // the start line
  at += 2;
  std::size_t field = 0;
  bool folded_any = false;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == at) {  // the blank line
      out += "\r\n";
      break;
    }
    // The field's first line and the lines that continue it.
    std::size_t next = end + 2;
    bool folded = false;
    while (next < bytes.size() && (bytes[next] == ' ' || bytes[next] == '\t')) {
      folded = true;
      end = bytes.find("\r\n", next);
      if (end == std::string_view::npos) return std::nullopt;
      next = end + 2;
    }
    if (field == head.fields.size()) return std::nullopt;
    if (folded) {
      const Field& f = head.fields[field];
      out.append(f.name).append(": ").append(f.value).append("\r\n");
      folded_any = true;
    } else {
      out.append(bytes.substr(at, next - at));
    }
    ++field;
    at = next;
  }
  if (!folded_any) return std::nullopt;
  return out;
}

const std::string* Head::find(std::string_view name) const {
  for (const Field& field : fields)
    if (platform::ascii_iequals(field.name, name)) return &field.value;
  return nullptr;
}

}  // namespace brelvo::http
