#pragma once
// The desktop shell: a loopback HTTP + WebSocket server that serves the
// embedded page to the application's windows, carries command calls from the
// pages to the application and events back, and keeps one record per window
// (the window model that every front reads and writes).
//
// Contract with the page (the page side lives in ui/src/shell/):
//   - bound to 127.0.0.1 only, on BRELVO_UI_PORT, else on the port of the
//     previous start when it is free (the page's stored data belongs to its
//     origin, so keeping the port keeps the user's preferences), else on an
//     ephemeral port;
//   - a per-launch 256-bit token: GET /__brelvo/open?token=T[&window=L] sets
//     the cookie "brelvo_session=T; HttpOnly; SameSite=Strict; Path=/" and
//     redirects to the window's page; ticket=K, a one-time ticket of
//     ticket_url(), serves in place of token=T once, for a short while; every other request needs
//     that cookie (403 and a short page otherwise), an exact Host of 127.0.0.1:<port> or
//     localhost:<port> (421 otherwise), and, for a WebSocket upgrade or any
//     request that changes state, the server's own Origin (403 otherwise);
//     no CORS headers ever; every HTML answer carries the strict
//     Content-Security-Policy, nosniff and no-referrer headers;
//   - pages: /index.html (main), /index.html?window=settings|updater; the
//     server adds <script src="/__brelvo/bridge.js"></script> before the
//     page's first module script;
//   - the WebSocket /__brelvo/ipc?window=<label> carries JSON text frames:
//       page -> shell {"t":"invoke","id":7,"cmd":"get_flow","args":{...}}
//                     {"t":"shell","id":8,"op":"window.hide","args":{}}
//       shell -> page {"t":"reply","id":7,"ok":true,"value":...}
//                     {"t":"reply","id":7,"ok":false,"error":"text"}
//                     {"t":"event","event":"app-menu-select","payload":...}
//                     {"t":"window","state":{...window record...}}
//     A page gets its window record first when it connects.
//     A call may be cacheable: {"t":"invoke",...,"cache":true,"since":"41"}.
//     Its successful reply carries a tag naming its text,
//       {"t":"reply","id":9,"ok":true,"tag":"42","value":...},
//     or, when the text equals the one the page holds under "since",
//       {"t":"reply","id":9,"ok":true,"same":true,"tag":"41"}
//     so that an unchanged list costs the page no parse. When the page
//     holds the previous text and the value is a list of records that each
//     carry a string "id" (the value itself, or its first array member, the
//     rest of the value unchanged), the reply may carry the changes instead:
//       {"t":"reply","id":9,"ok":true,"tag":"43","delta":{"add":[...],
//        "update":[...],"remove":["id",...],"order":["id",...]}}
//     with added and changed records whole and removed ones by id; without
//     "order", the new list is the added records followed by the kept ones
//     in their old order. The shell keeps the last text per command and
//     arguments for each page; a "since" it no longer holds gets the value;
//   - automation endpoints (cookie-protected): GET /__brelvo/windows,
//     POST /__brelvo/menu {"id":...} or {"role":...},
//     POST /__brelvo/window/<label>/close, POST /__brelvo/focus-main.
//
// Threads: the server runs on one I/O thread of its own. Every handler of
// Options runs on Options.main (the application's main executor), one at a
// time, never on the server's thread; a handler that takes long delays other
// handlers, never the server's answers. Every public method is thread-safe.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::shell {

// One file of the built page, compressed with gzip at build time.
struct Asset {
  std::string_view path;          // absolute, e.g. "/index.html"
  std::string_view content_type;  // e.g. "text/html; charset=utf-8"
  std::string_view gzip;          // the gzip-compressed bytes
  std::size_t size = 0;           // bytes after decompression
};

// A window the application has from start: label, page and first state.
struct WindowDefinition {
  std::string label;  // "main", "settings", "updater"
  std::string url;    // the page, e.g. "/index.html?window=settings"
  std::string title;
  bool visible = false;  // at start
  bool focused = false;  // at start
};

// The model of one window. Serialized for pages and /__brelvo/windows as
// {"label","title","url","visible","minimized","focused","theme",
//  "background","appearance","locale"} (null for unset optional fields);
// `fullscreen` is not serialized: pages ask for it (window.isFullscreen).
struct WindowRecord {
  std::string label;
  std::string title;
  std::string url;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  std::optional<std::string> theme;       // "light" / "dark" as the page set it
  std::optional<std::string> background;  // a CSS colour as the page set it
  std::optional<std::string> appearance;  // native appearance name, see set_appearance
  std::string locale = "en";              // the menu language of the application
  bool fullscreen = false;                // as the native front last reported it

  nlohmann::json to_json() const;
};

// The answer to one command call. Copies share one state; the first answer
// wins and later ones are ignored. When every copy is gone unanswered, the
// call is rejected with "command {name} ended without an answer". Any thread.
class Reply {
 public:
  // `answer(ok, text)` gets the first answer: ok with one JSON value as text,
  // or not ok with the error text. It may run on any thread.
  using Answer = std::function<void(bool ok, std::string text)>;
  Reply(std::string command, Answer answer);

  // `json_value` is one JSON value as text ("null" for none); it goes into
  // the reply frame as it stands, not parsed again.
  void ok(std::string json_value) const;
  // Rejects the call; the page receives `text` itself.
  void fail(std::string text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One command call from a page.
struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // the call's "args" object
  bool bytes_payload = false;                      // the page sent raw bytes instead of an object
  std::string window;                              // the calling window's label
  Reply reply;
};

// A window's close request: the handler may prevent the close.
struct CloseRequest {
  std::string label;
  bool prevented = false;
};

// A native front: real windows that follow the window model. The shell calls
// it on Options.main only, and only while the shell runs.
class Front {
 public:
  virtual ~Front() = default;
  // The record of `label` changed; the front reads it with Shell::window.
  virtual void window_changed(const std::string& label) = 0;
  // The menu model or its language changed (Shell::menu, Shell::windows).
  virtual void menu_changed() = 0;
  // A predefined menu item the shell leaves to the front: "maximize",
  // "full-screen", the edit roles ("undo", "redo", "cut", "copy", "paste",
  // "select-all") and the application roles ("about", "hide", ...).
  virtual void menu_role(const std::string& role) = 0;
  // A page of `label` asked to move its window with the pointer.
  virtual void start_dragging(const std::string& label) = 0;
  // The focus of `label` was asked for by a launch started with the
  // activation token `token` (a startup-notification id or an XDG activation
  // token): the front presents the window again with the token, which the
  // window system needs to let it take the focus. Arrives after the
  // record's change to focused.
  virtual void activation(const std::string& label, const std::string& token) {
    (void)label;
    (void)token;
  }
};

// Shell operations a page may ask for, e.g. "window.hide", "event.listen",
// "updater.check", "process.relaunch", and the window labels each is granted
// to. An operation that is not granted to the calling window fails with
// "{op} not allowed on window {label}".
using Permissions = std::map<std::string, std::set<std::string>, std::less<>>;

struct Options {
  std::string app_name = "Brelvo";
  std::string app_version;
  std::uint16_t port = 0;  // 0: an ephemeral port, or the one of port_file
  // With port 0: the file that keeps the port between starts. The port it
  // holds (decimal, 1-65535) is tried first and an ephemeral one taken when
  // that cannot be bound or the file is missing or malformed; the bound port
  // is then written there atomically (0600). A failed write is reported on
  // stderr and the start goes on. Empty: no file.
  std::filesystem::path port_file;
  std::vector<WindowDefinition> windows;
  Permissions permissions;
  std::span<const Asset> assets;  // must outlive the shell
  // Directory of the state file shell.json ({pid, port, token}, 0600 in a
  // 0700 directory).
  std::filesystem::path state_dir;
  boost::asio::any_io_executor main;

  // A command call. Returns false when the command is unknown; the call is
  // then rejected with "Command {name} not found".
  std::function<bool(CommandCall)> on_command;
  // A custom menu item was chosen (its id).
  std::function<void(const std::string& id)> on_menu;
  // A window's close button or a page's "window.close". When the handler
  // leaves it unprevented, the window's pages get the event
  // "window-close-requested" (payload null) and decide themselves.
  std::function<void(CloseRequest&)> on_close_requested;
  // POST /__brelvo/focus-main from a second launch, with the activation
  // token that launch was started with (empty when it had none or sent one
  // that is not a token: see focus_running_instance).
  std::function<void(const std::string& activation)> on_second_instance;
  // The Quit item, or a page's "process.relaunch" (relaunch true).
  std::function<void(bool relaunch)> on_exit_requested;
  // A page's software-update operation: "updater.check", "updater.download",
  // "updater.install", "updater.downloadAndInstall" or "resources.close",
  // with the calling window's label and the call's args; the handler
  // answers `reply`. Without a handler they fail with "Software updates are
  // not configured".
  std::function<void(const std::string& label, const std::string& op, const nlohmann::json& args,
                     Reply reply)>
      on_updater;
};

class Shell {
 public:
  // Binds 127.0.0.1:options.port (or the port of options.port_file), makes the token, writes the
  // state file and starts the server's thread. Fails with "Unable to start the interface server:
  // {reason}" or the state file's error.
  static Result<std::unique_ptr<Shell>> start(Options options);
  ~Shell();  // stop()
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Closes the server and every page's connection, joins the thread and
  // removes the state file. Idempotent.
  void stop();

  std::uint16_t port() const;
  // http://127.0.0.1:<port>/__brelvo/open?token=<T>[&window=<label>]
  std::string open_url(std::string_view label = "main") const;
  // http://127.0.0.1:<port>/__brelvo/open?ticket=<K>[&window=<label>], with a
  // fresh ticket that /__brelvo/open accepts once, within kTicketLifetime,
  // in place of the token: the address to hand another process (a browser
  // through xdg-open), whose arguments every local user can read.
  std::string ticket_url(std::string_view label = "main") const;
  static constexpr std::chrono::seconds kTicketLifetime{15};
  // The session cookie's value (the token), for tests and the second launch.
  std::string token() const;

  // The window model. Every change is pushed to the window's pages as a
  // {"t":"window"} frame. Unknown labels fail with "Window unavailable".
  std::optional<WindowRecord> window(std::string_view label) const;
  std::vector<WindowRecord> windows() const;
  Result<> show(std::string_view label);
  Result<> hide(std::string_view label);
  Result<> minimize(std::string_view label);
  Result<> unminimize(std::string_view label);
  // Focuses it and unfocuses the others. A non-empty `activation` is the
  // activation token of the launch that asked for the focus, for the front
  // (Front::activation).
  Result<> set_focus(std::string_view label, const std::string& activation = {});
  Result<> set_title(std::string_view label, std::string title);
  // The window lost the focus (a native front reports it).
  Result<> lose_focus(std::string_view label);
  // The window entered or left full screen (a native front reports it);
  // answered to the page's window.isFullscreen, pushed to nobody.
  Result<> set_fullscreen(std::string_view label, bool fullscreen);
  // The native appearance of the window's views ("NSAppearanceNameAqua",
  // "NSAppearanceNameDarkAqua", or none to follow the system).
  Result<> set_appearance(std::string_view label, std::optional<std::string> appearance);

  // Events, {"t":"event"} frames with the payload as given (one JSON text).
  // To every connected page:
  Result<> emit(std::string_view event, const std::string& json_payload);
  // To the pages of one window. With `keep`, the event is also kept for 5 s
  // and delivered to a page of that window that connects meanwhile (the last
  // kept event per label). Fails with "Window unavailable" for an unknown label.
  Result<> emit_to(std::string_view label, std::string_view event, const std::string& json_payload,
                   bool keep = false);

  // The application menu as a model, served by /__brelvo/windows with its
  // language ("en" or "zh-CN"); every window record's locale follows it.
  // The model is an array of submenus {"title", "items"}; an item is
  // {"kind":"custom","id","title","enabled"}, {"kind":"predefined","role",
  // "title"} or {"kind":"separator"}. POST /__brelvo/menu {"id":...} chooses
  // a custom item of the model (on_menu; 404 for an id the model lacks);
  // {"role":...} a predefined one: "quit" runs on_exit_requested(false),
  // "close-window" is a close request of the focused window, "minimize"
  // minimizes the focused window; the others ("maximize", "full-screen", the
  // edit and application roles) go to the native front, when one is
  // attached, and do nothing otherwise.
  void set_menu(nlohmann::json menu, std::string language);
  nlohmann::json menu() const;
  std::string menu_language() const;

  // Choosing a menu item, as the menu endpoint does: a custom item of the
  // model by id (false when the model has none), or a predefined one by role.
  bool choose_menu_item(const std::string& id);
  void choose_menu_role(const std::string& role);
  // A window's close button: the close request of `label` (Options'
  // on_close_requested, then the pages). False for an unknown label.
  bool request_close(std::string_view label);

  // Attaches the native front (none detaches it): from then on it hears of
  // every change of the window model and the menu, the roles the shell
  // leaves to it and the pages' requests to drag their windows. Call it on
  // Options.main; the shell must also be stopped there.
  void attach_front(std::shared_ptr<Front> front);

 private:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brelvo::shell
