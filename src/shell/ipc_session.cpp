#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "shell/shell_impl.h"

namespace brelvo::shell {

namespace websocket = boost::beast::websocket;

namespace {

// Largest frame a page may send (imports carry whole files).
constexpr std::size_t kMaxFrameBytes = 64 * 1024 * 1024;

// Cacheable replies kept per page, by command and arguments: the workspace
// polls a handful of them at a time.
constexpr std::size_t kCachedReplies = 16;

// Large replies in binary messages, an addition to the contract in shell.h:
// a call may carry "binary":true, {"t":"invoke",...,"binary":true}, saying
// that the page takes binary messages. Its successful reply frame of
// kBinaryReplyBytes and more (value, tagged value or delta) is then sent as
// binary messages, one after another with nothing between them, each
// holding one byte, 1 when more pieces of the reply follow and 0 on the
// last, then the next at most kBinaryPieceBytes of the reply's UTF-8 JSON
// text. The page hands the pieces to a worker that joins and parses them:
// its main thread neither decodes nor parses the text, and no one message
// is large (a browser's main thread takes a time about proportional to a
// message's size to receive it, all in one task). Every other frame, and
// every reply to a call without the mark, stays one text message.
constexpr std::size_t kBinaryReplyBytes = 1024 * 1024;
constexpr std::size_t kBinaryPieceBytes = 128 * 1024;

// The four hexadecimal digits of a \u escape at `at`.
std::optional<unsigned> hex4(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The id of a frame the JSON reader refused, when what it refused is a lone
// UTF-16 surrogate in a \u escape (JSON.stringify writes one as "\ud800"):
// the frame is read again with each such escape made U+FFFD, only to find
// the id to answer. Any other fault leaves no id.
std::optional<std::int64_t> id_of_unreadable(const std::string& text) {
  std::string mended;
  mended.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\' || i + 1 >= text.size()) {
      mended += c;
      continue;
    }
    const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
    if (!unit) {  // another escape, or one the reader refuses anyway
      mended.append(text, i, 2);
      ++i;
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF && text.compare(i + 6, 2, "\\u") == 0) {
      const auto low = hex4(text, i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {  // a whole pair
        mended.append(text, i, 12);
        i += 11;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      mended += "\\ufffd";
    } else {
      mended.append(text, i, 6);
    }
    i += 5;
  }
  const nlohmann::json frame = nlohmann::json::parse(mended, nullptr, false);
  if (!frame.is_object()) return std::nullopt;
  auto id = frame.find("id");
  if (id == frame.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}

std::string reply_ok(std::int64_t id, const std::string& value) {
  std::string frame;
  frame.reserve(value.size() + 48);
  frame.append(R"({"t":"reply","id":)").append(std::to_string(id)).append(R"(,"ok":true,"value":)");
  frame.append(value.empty() ? std::string_view("null") : std::string_view(value));
  frame.push_back('}');
  return frame;
}

// A cacheable reply: the value with the tag that names its text.
std::string reply_tagged(std::int64_t id, std::string_view tag, std::string_view value) {
  std::string frame;
  frame.reserve(value.size() + tag.size() + 56);
  frame.append(R"({"t":"reply","id":)").append(std::to_string(id)).append(R"(,"ok":true,"tag":)");
  frame.append(json_string(tag)).append(R"(,"value":)").append(value).push_back('}');
  return frame;
}

// A cacheable reply given as the changes to the list the page holds.
std::string reply_delta(std::int64_t id, std::string_view tag, std::string_view delta) {
  std::string frame;
  frame.reserve(delta.size() + tag.size() + 56);
  frame.append(R"({"t":"reply","id":)").append(std::to_string(id)).append(R"(,"ok":true,"tag":)");
  frame.append(json_string(tag)).append(R"(,"delta":)").append(delta).push_back('}');
  return frame;
}

// The reply's text is the one the page holds under `tag`.
std::string reply_same(std::int64_t id, std::string_view tag) {
  std::string frame =
      R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"same":true,"tag":)";
  frame.append(json_string(tag)).push_back('}');
  return frame;
}

std::string reply_error(std::int64_t id, std::string_view text) {
  std::string frame = R"({"t":"reply","id":)" + std::to_string(id) + R"(,"ok":false,"error":)";
  frame.append(json_string(text)).push_back('}');
  return frame;
}

// A call the page marked cacheable ("cache":true, and "since" naming the tag
// of the reply it holds for the same command and arguments).
struct Cacheable {
  std::string key;  // command, NUL, the arguments' JSON text
  std::optional<std::string> since;
  bool binary_ok = false;  // the call takes a large reply in a binary frame
};

// A frame to write: `size` bytes of `text` from `at`. A binary piece of
// a large reply goes out after its mark, 1 when more pieces follow.
struct Outgoing {
  std::shared_ptr<const std::string> text;
  std::size_t at = 0;
  std::size_t size = 0;
  bool binary = false;
  bool more = false;

  static Outgoing whole(std::shared_ptr<const std::string> text) {
    const std::size_t size = text->size();
    return {std::move(text), 0, size, false, false};
  }
};

}  // namespace

// One page's WebSocket. Lives on the server's thread; writes go through a
// queue so that one frame is written at a time.
class IpcSession : public std::enable_shared_from_this<IpcSession> {
 public:
  IpcSession(Core* core, beast::tcp_stream stream, std::string label)
      : core_(core), ws_(std::move(stream)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  void send(std::shared_ptr<const std::string> frame) {
    enqueue(Outgoing::whole(std::move(frame)));
  }

  // A reply to a call that may take a large reply in binary pieces.
  void send_reply(std::shared_ptr<const std::string> frame, bool binary_ok) {
    if (!binary_ok || frame->size() < kBinaryReplyBytes) {
      enqueue(Outgoing::whole(std::move(frame)));
      return;
    }
    // Each piece names its part of the one reply text; nothing is copied.
    const std::size_t size = frame->size();
    for (std::size_t at = 0; at < size; at += kBinaryPieceBytes) {
      const std::size_t part = std::min(kBinaryPieceBytes, size - at);
      enqueue(Outgoing{frame, at, part, true, at + part < size});
    }
  }

  // Nothing is queued or being written.
  bool idle() const { return closed_ || (!writing_ && queue_.empty()); }

  void close() {
    closed_ = true;
    queue_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  net::awaitable<void> run(Request request) {
    auto self = shared_from_this();
    ws_.read_message_max(kMaxFrameBytes);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A reply goes out as one frame: splitting a large one into many small
    // frames costs the page a round of work per frame.
    ws_.auto_fragment(false);
    auto [ec] = co_await ws_.async_accept(request, use_result);
    if (ec) co_return;
    // Frames sent during the handshake waited; the window record goes first.
    auto greeting = core_->greeting(label_);
    for (auto it = greeting.rbegin(); it != greeting.rend(); ++it)
      queue_.push_front(Outgoing::whole(std::move(*it)));
    accepted_ = true;
    pump();
    beast::flat_buffer buffer;
    for (;;) {
      auto [read_ec, n] = co_await ws_.async_read(buffer, use_result);
      if (read_ec) break;
      if (ws_.got_text()) {
        std::string text = beast::buffers_to_string(buffer.data());
        handle_frame(text);
      }
      buffer.consume(n);
    }
    closed_ = true;
    queue_.clear();
  }

 private:
  // Starts writing the queue unless a write is under way or the handshake
  // (which writes too) has not finished.
  void pump() {
    if (writing_ || !accepted_ || closed_ || queue_.empty()) return;
    writing_ = true;
    net::co_spawn(ws_.get_executor(), write_pump(shared_from_this()), net::detached);
  }

  void enqueue(Outgoing out) {
    if (closed_) return;
    queue_.push_back(std::move(out));
    pump();
  }

  static net::awaitable<void> write_pump(std::shared_ptr<IpcSession> self) {
    while (!self->queue_.empty() && !self->closed_) {
      // A copy: it keeps the text alive and the mark in place while written.
      const Outgoing out = self->queue_.front();
      const char mark = out.more ? '\1' : '\0';
      const std::array<net::const_buffer, 2> buffers{
          net::buffer(&mark, out.binary ? 1 : 0), net::buffer(out.text->data() + out.at, out.size)};
      self->ws_.binary(out.binary);
      auto [ec, n] = co_await self->ws_.async_write(buffers, use_result);
      if (ec) {
        self->closed_ = true;
        self->queue_.clear();
        break;
      }
      if (!self->queue_.empty()) self->queue_.pop_front();
    }
    self->writing_ = false;
  }

  // An answer that may come from any thread: written on the server's.
  Reply make_reply(std::string name, std::int64_t id, bool binary_ok = false) {
    std::weak_ptr<IpcSession> weak = weak_from_this();
    return Reply(
        std::move(name), [link = core_->link, weak, id, binary_ok](bool ok, std::string text) {
          auto frame =
              std::make_shared<const std::string>(ok ? reply_ok(id, text) : reply_error(id, text));
          link->post([weak, frame = std::move(frame), binary = ok && binary_ok](Core&) mutable {
            if (auto session = weak.lock()) session->send_reply(std::move(frame), binary);
          });
        });
  }

  // Like make_reply, but a successful answer is compared on the server's
  // thread with the text this page last got for the same call.
  Reply make_cached_reply(std::string name, std::int64_t id, Cacheable cacheable) {
    std::weak_ptr<IpcSession> weak = weak_from_this();
    return Reply(std::move(name), [link = core_->link, weak, id, cacheable = std::move(cacheable)](
                                      bool ok, std::string text) {
      if (!ok) {
        auto frame = std::make_shared<const std::string>(reply_error(id, text));
        link->post([weak, frame = std::move(frame)](Core&) mutable {
          if (auto session = weak.lock()) session->send(std::move(frame));
        });
        return;
      }
      link->post([weak, id, cacheable, text = std::move(text)](Core& core) mutable {
        if (auto session = weak.lock())
          session->answer_cached(core, id, cacheable, std::move(text));
      });
    });
  }

  // Answers "same" when the text equals the one the page holds under the
  // tag it named; the changes to its list when the page holds the previous
  // text of a list of records; otherwise the value and the tag of its text.
  void answer_cached(Core& core, std::int64_t id, const Cacheable& cacheable, std::string text) {
    if (text.empty()) text = "null";
    ++uses_;
    auto it = cached_.find(cacheable.key);
    if (it != cached_.end() && it->second.held->text == text) {
      it->second.used = uses_;
      const std::string& tag = it->second.tag;
      send_reply(std::make_shared<const std::string>(
                     cacheable.since == tag ? reply_same(id, tag) : reply_tagged(id, tag, text)),
                 cacheable.binary_ok);
      return;
    }
    // Tags are never reused while the shell runs, so a tag from an earlier
    // connection can never name another text.
    std::string tag = std::to_string(++core.reply_tags);
    auto held = std::make_shared<const ListedText>(
        std::move(text), it != cached_.end() ? it->second.held.get() : nullptr);
    std::optional<std::string> delta;
    if (it != cached_.end() && cacheable.since == it->second.tag)
      delta = list_delta(*it->second.held, *held);
    send_reply(std::make_shared<const std::string>(delta ? reply_delta(id, tag, *delta)
                                                         : reply_tagged(id, tag, held->text)),
               cacheable.binary_ok);
    if (it != cached_.end()) {
      it->second = {std::move(tag), std::move(held), uses_};
      return;
    }
    if (cached_.size() >= kCachedReplies) {
      auto oldest = cached_.begin();
      for (auto i = cached_.begin(); i != cached_.end(); ++i) {
        if (i->second.used < oldest->second.used) oldest = i;
      }
      cached_.erase(oldest);
    }
    cached_.emplace(cacheable.key, CachedReply{std::move(tag), std::move(held), uses_});
  }

  void answer_error(std::int64_t id, std::string_view text) {
    send(std::make_shared<const std::string>(reply_error(id, text)));
  }

  void handle_frame(const std::string& text) {
    nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
    if (frame.is_discarded()) {
      // The page's call must still settle.
      if (auto id = id_of_unreadable(text)) answer_error(*id, "The message is not valid JSON");
      return;
    }
    if (!frame.is_object()) return;
    auto id_it = frame.find("id");
    if (id_it == frame.end() || !id_it->is_number_integer()) return;
    const auto id = id_it->get<std::int64_t>();
    auto t_it = frame.find("t");
    if (t_it == frame.end() || !t_it->is_string()) {
      answer_error(id, "The message has no type");
      return;
    }
    const std::string& type = t_it->get_ref<const std::string&>();
    nlohmann::json args = nlohmann::json::object();
    if (auto a = frame.find("args"); a != frame.end() && !a->is_null()) args = std::move(*a);
    if (type == "invoke") {
      auto cmd = frame.find("cmd");
      if (cmd == frame.end() || !cmd->is_string()) {
        answer_error(id, "The message names no command");
        return;
      }
      const auto binary = frame.find("binary");
      const bool binary_ok = binary != frame.end() && binary->is_boolean() && binary->get<bool>();
      std::optional<Cacheable> cacheable;
      if (auto c = frame.find("cache"); c != frame.end() && c->is_boolean() && c->get<bool>()) {
        cacheable.emplace();
        if (auto since = frame.find("since"); since != frame.end() && since->is_string())
          cacheable->since = since->get<std::string>();
        cacheable->binary_ok = binary_ok;
      }
      invoke(cmd->get<std::string>(), std::move(args), id, std::move(cacheable), binary_ok);
    } else if (type == "shell") {
      auto op = frame.find("op");
      if (op == frame.end() || !op->is_string()) {
        answer_error(id, "The message names no shell operation");
        return;
      }
      Reply reply = make_reply(op->get<std::string>(), id);
      perform_shell_op(*core_, label_, op->get<std::string>(), args, reply);
    } else {
      answer_error(id, "Unknown message type " + type);
    }
  }

  void invoke(std::string name, nlohmann::json args, std::int64_t id,
              std::optional<Cacheable> cacheable, bool binary_ok) {
    if (cacheable && args.is_object()) {
      cacheable->key = name;
      cacheable->key.push_back('\0');
      cacheable->key.append(args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      cacheable.reset();
    }
    // A reply left unanswered rejects its call, so exactly one is made.
    Reply reply = cacheable ? make_cached_reply(name, id, std::move(*cacheable))
                            : make_reply(name, id, binary_ok);
    if (!args.is_object()) {
      reply.fail("Command " + name + " takes its arguments as an object");
      return;
    }
    auto options = core_->options;
    if (!options->main || !options->on_command) {
      reply.fail("Command " + name + " not found");
      return;
    }
    net::post(options->main, [options, reply, name = std::move(name), args = std::move(args),
                              label = label_]() mutable {
      CommandCall call{name, std::move(args), false, label, reply};
      bool known = false;
      try {
        known = options->on_command(std::move(call));
      } catch (const std::exception& e) {
        reply.fail(std::string("Command ") + name + " failed: " + e.what());
        return;
      }
      if (!known) reply.fail("Command " + name + " not found");
    });
  }

  // The last text of a cacheable call, kept to compare the next one with.
  struct CachedReply {
    std::string tag;
    std::shared_ptr<const ListedText> held;
    std::uint64_t used = 0;  // for dropping the least recently used
  };

  Core* core_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  std::deque<Outgoing> queue_;
  std::map<std::string, CachedReply, std::less<>> cached_;  // server thread
  std::uint64_t uses_ = 0;
  bool writing_ = false;
  bool accepted_ = false;
  bool closed_ = false;
};

net::awaitable<void> run_ipc(Core* core, beast::tcp_stream stream, Request request,
                             std::string label) {
  auto session = std::make_shared<IpcSession>(core, std::move(stream), std::move(label));
  std::erase_if(core->sessions, [](const auto& weak) { return weak.expired(); });
  core->sessions.push_back(session);
  co_await session->run(std::move(request));
}

net::awaitable<void> flush_sessions(Core& core, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer timer(co_await net::this_coro::executor);
  for (;;) {
    const bool idle = std::all_of(core.sessions.begin(), core.sessions.end(), [](const auto& weak) {
      auto session = weak.lock();
      return !session || session->idle();
    });
    if (idle || std::chrono::steady_clock::now() >= deadline) co_return;
    // A write's completion has no hook of its own here; look again shortly.
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(use_result);
  }
}

void close_sessions(Core& core) {
  for (auto& weak : core.sessions) {
    if (auto session = weak.lock()) session->close();
  }
  core.sessions.clear();
}

void Core::send_to_all(std::shared_ptr<const std::string> frame) {
  link->post([frame = std::move(frame)](Core& core) {
    for (auto& weak : core.sessions) {
      if (auto session = weak.lock()) session->send(frame);
    }
  });
}

void Core::send_to_label(std::string label, std::shared_ptr<const std::string> frame) {
  link->post([label = std::move(label), frame = std::move(frame)](Core& core) {
    for (auto& weak : core.sessions) {
      auto session = weak.lock();
      if (session && session->label() == label) session->send(frame);
    }
  });
}

}  // namespace brelvo::shell
