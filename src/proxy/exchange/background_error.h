#pragma once
// Failures of work that no caller waits for: a flow or WebSocket message that
// could not be stored while the exchange went on, a connection task that
// ended in an error, a listener that cannot accept for a moment. Each is one
// line on standard error, made safe for a terminal and never interleaved with
// another thread's (platform/stderr_line.h), led by a fixed text per kind of
// work. Every such line of the proxy is written here.
//
// The ends of client connections in an error (Connection, HttpsExchange) are
// ordinary: any client can cause one per connection (an idle tunnel, a junk
// head). They are let through at most once a second, the ones held back
// counted in the next; and once the application has a diagnostic log
// (set_connection_error_log) they go there instead of to standard error.
#include <cstdint>
#include <string_view>

namespace brelvo::proxy {

enum class BackgroundWork {
  ErrorFlow,         // "failed to record error flow: {error}"
  ReplayFlow,        // "replay record error: {error}"
  WebSocketCapture,  // "websocket capture error: {error}"
  Connection,        // "connection error: {error}"
  HttpsExchange,     // "https error for {error}", the error being "{host}: {text}"
  AcceptPause,       // "accept failed, retrying shortly: {error}"
};

// Reports `error` of `work`: the line on standard error, or for the ends of
// client connections as told above. Lines a client can provoke at will of
// the other kinds go through a platform::LineLimiter first. Never fails; any
// thread.
void report_background_error(BackgroundWork work, std::string_view error);

// Where the ends of client connections go instead of standard error: `line`
// is the whole line ("connection error: ..." or "https error for ...") and
// `held_back` the number of such lines left out since the last one. Null
// restores standard error. Set once at start-up, before connections are
// served; the function must be callable from any thread.
using ConnectionErrorLog = void (*)(std::string_view line, std::uint64_t held_back);
void set_connection_error_log(ConnectionErrorLog log);

}  // namespace brelvo::proxy
