#pragma once
// Failures of work that no caller waits for: a flow or WebSocket message that
// could not be stored while the exchange went on, a connection task that
// ended in an error, a listener that cannot accept for a moment. Each is one
// line on standard error, made safe for a terminal and never interleaved with
// another thread's (platform/stderr_line.h), led by a fixed text per kind of
// work. Every such line of the proxy is written here.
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

// Writes the line of `work` with `error` to standard error. Not rate-limited:
// lines a client can provoke at will go through a platform::LineLimiter
// first. Never fails; any thread.
void report_background_error(BackgroundWork work, std::string_view error);

}  // namespace brelvo::proxy
