#pragma once
// The shell's inner parts, shared by its source files only.
//
// Threads: the server's io_context runs on its own thread; the sessions, the
// connection registry and every socket belong to that thread alone. The
// window model, the menu and the kept events are read and written from any
// thread under `mutex`. Handlers of Options run on Options.main.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/use_result.h"
#include "shell/shell.h"

namespace brelvo::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

using base::use_result;
inline constexpr std::string_view kWindowUnavailable = "Window unavailable";
// The longest activation token a second launch may pass on.
inline constexpr std::size_t kMaxActivationToken = 512;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Core;
class IpcSession;

// The way back to the shell for answers that arrive on other threads. Cut
// when the shell stops; after that nothing reaches the server.
class Link {
 public:
  explicit Link(Core* core) : core_(core) {}
  // Runs `work` on the server's thread unless the shell has stopped.
  template <class Work>
  void post(Work work);
  void cut() {
    std::lock_guard lock(mutex_);
    core_ = nullptr;
  }
  bool alive() const {
    std::lock_guard lock(mutex_);
    return core_ != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  Core* core_;  // guarded by mutex_
};

// An event kept for a window's next page.
struct KeptEvent {
  std::shared_ptr<const std::string> frame;
  std::chrono::steady_clock::time_point until;
};

struct Core {
  // The handlers of Options, shared with work posted to the main executor
  // (which may run after the shell is gone).
  std::shared_ptr<const Options> options;
  std::shared_ptr<Link> link;
  std::unique_ptr<net::io_context> io;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;
  std::string token;
  // One-time tickets for /__brelvo/open, in place of the token, with the
  // moment each stops being accepted.
  std::mutex ticket_mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>
      tickets;  // guarded by ticket_mutex
  std::filesystem::path state_dir;
  bool stopped = false;  // main side only: stop() ran
  std::mutex stop_mutex;

  // Assets by path, and HTML pages with the bridge script inserted.
  std::map<std::string_view, const Asset*> assets;
  struct PatchedPage {
    std::string plain;
    std::string gzip;
  };
  std::map<std::string, std::shared_ptr<const PatchedPage>, std::less<>> patched;  // server thread

  // Server thread only.
  std::vector<std::weak_ptr<IpcSession>> sessions;
  std::uint64_t reply_tags = 0;  // the last tag given to a cacheable reply
  std::vector<std::weak_ptr<beast::tcp_stream>> connections;

  mutable std::mutex mutex;
  std::vector<WindowRecord> records;                   // guarded by mutex
  nlohmann::json menu = nlohmann::json::array();       // guarded by mutex
  std::string language = "en";                         // guarded by mutex
  std::map<std::string, KeptEvent, std::less<>> kept;  // guarded by mutex
  std::shared_ptr<Front> front;                        // guarded by mutex

  // --- window model (window_model.cpp); `mutex` must not be held.
  bool has_window(std::string_view label) const;
  // Applies `change` to the record of `label` and pushes the new record.
  template <class Change>
  Result<> change_window(std::string_view label, Change change);
  std::optional<std::string> window_url(std::string_view label) const;
  std::shared_ptr<const std::string> window_frame(std::string_view label) const;
  // A page of `label` connected: its record, then the kept event.
  std::vector<std::shared_ptr<const std::string>> greeting(std::string_view label);

  // --- frames to pages (any thread).
  void send_to_all(std::shared_ptr<const std::string> frame);
  void send_to_label(std::string label, std::shared_ptr<const std::string> frame);
  Result<> emit_to(std::string_view label, std::string_view event, const std::string& payload,
                   bool keep);

  // --- handlers on the main executor (any thread).
  template <class Work>
  void on_main(Work work) const;
  void request_close(std::string label);
  // Menu choices (menu endpoint, native menu bar).
  bool choose_item(const std::string& id);
  void choose_role(const std::string& role);
  std::optional<std::string> focused_window() const;
  // Runs `work(front)` on the main executor when a front is attached.
  template <class Work>
  void to_front(Work work);
};

template <class Work>
void Core::to_front(Work work) {
  std::shared_ptr<Front> attached;
  {
    std::lock_guard lock(mutex);
    attached = front;
  }
  if (!attached) return;
  on_main([attached = std::move(attached), work = std::move(work)]() mutable { work(*attached); });
}

template <class Work>
void Link::post(Work work) {
  std::lock_guard lock(mutex_);
  if (core_ == nullptr) return;
  Core* core = core_;
  net::post(*core->io, [core, work = std::move(work)]() mutable { work(*core); });
}

template <class Work>
void Core::on_main(Work work) const {
  if (!options->main) return;
  net::post(options->main, [link = link, work = std::move(work)]() mutable {
    if (link->alive()) work();
  });
}

template <class Change>
Result<> Core::change_window(std::string_view label, Change change) {
  std::shared_ptr<const std::string> frame;
  {
    std::lock_guard lock(mutex);
    WindowRecord* record = nullptr;
    for (auto& r : records) {
      if (r.label == label) record = &r;
    }
    if (record == nullptr) return Error{std::string(kWindowUnavailable)};
    change(*record);
    nlohmann::json state = {{"t", "window"}, {"state", record->to_json()}};
    frame = std::make_shared<const std::string>(state.dump());
  }
  send_to_label(std::string(label), std::move(frame));
  to_front([label = std::string(label)](Front& f) { f.window_changed(label); });
  return {};
}

// --- security.cpp
std::string make_token();
bool same_secret(std::string_view a, std::string_view b);  // constant time
std::string content_security_policy(std::uint16_t port);
// The value of `name` in a Cookie header; none when absent.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);
// One query parameter, percent-decoded; none when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);
// Whether an Accept-Encoding header admits gzip.
bool accepts_gzip(std::string_view accept_encoding);
// A JSON string literal for `text` (invalid UTF-8 replaced).
std::string json_string(std::string_view text);

// --- window_model.cpp
// {"t":"event"} with `payload` (JSON text; empty means null) as it stands.
std::shared_ptr<const std::string> event_frame(std::string_view event, const std::string& payload);

// --- assets.cpp
Result<std::string> gunzip(std::string_view gzip, std::size_t size_hint);
std::string gzip_bytes(std::string_view plain);
// `html` with the bridge script tag before its first module script (or
// before </head>, or at the start).
std::string insert_bridge(std::string_view html);

// --- bridge_script.cpp
std::string_view bridge_script();

// --- http_routes.cpp
// What to do with one request: answer it, or turn the connection into the
// WebSocket of window `label`.
struct Route {
  std::optional<Response> response;
  std::string upgrade_label;
};
Route route_request(Core& core, const Request& request);

// --- list_delta.cpp
// One item of a listed reply: its "id" member's literal (quotes included) and
// its whole text.
struct ListedItem {
  std::string_view id;
  std::string_view text;
};

// A reply's text with its list found: the value itself when it is an array,
// else its first member that is an array. `listed` only when that list holds
// objects that each carry a string "id" without escapes. Views point into
// `text`, so the object stays where it was made. `earlier`, an earlier text
// of the same list if any, only speeds up finding the items.
struct ListedText {
  explicit ListedText(std::string value, const ListedText* earlier = nullptr);
  ListedText(const ListedText&) = delete;
  ListedText& operator=(const ListedText&) = delete;

  std::string text;
  bool listed = false;
  std::string_view before;  // the text before the list's '['
  std::string_view after;   // the text after the list's ']'
  std::vector<ListedItem> items;
};

// The changes from `was` to `now` as {"add":[...],"update":[...],
// "remove":[ids],"order":[ids]}: added and changed items whole, removed ones
// by id. Without "order" the new list is the added items in the order given
// followed by the kept items in their old order. None when either text is
// not listed, the texts differ outside their lists, an id repeats, or the
// delta would be no smaller than `now`.
std::optional<std::string> list_delta(const ListedText& was, const ListedText& now);

// --- ipc_session.cpp
net::awaitable<void> run_ipc(Core* core, beast::tcp_stream stream, Request request,
                             std::string label);
// Closes every page's socket (server thread).
void close_sessions(Core& core);
// Waits (server thread) until every page's queued frames are written, or
// until `limit` has passed, whichever comes first: an answer sent just before
// the shell stops (to a relaunch or a quit) still reaches its page.
net::awaitable<void> flush_sessions(Core& core, std::chrono::milliseconds limit);
// A shell operation of a page; answers through `reply`.
void perform_shell_op(Core& core, const std::string& label, const std::string& op,
                      const nlohmann::json& args, const Reply& reply);

}  // namespace brelvo::shell

namespace brelvo::shell {

struct Shell::Impl {
  std::unique_ptr<Core> core;
};

}  // namespace brelvo::shell
