#include "shell/shell_impl.h"

namespace brelvo::shell {

// The page side of the bridge: window.__BRELVO_SHELL__. Its presence tells
// the page it runs inside the shell. The page's own program speaks the
// protocol itself over its one socket (ui/src/shell), so this script opens
// a socket only when its own calls or listeners are first used. Calls made
// while the socket is down wait for it; calls already sent when it closes
// are rejected, since their replies can no longer arrive.
std::string_view bridge_script() {
  static constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__BRELVO_SHELL__) return;
  const label = new URLSearchParams(location.search).get("window") || "main";
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const url = scheme + "//" + location.host + "/__brelvo/ipc?window=" + encodeURIComponent(label);
  const pending = new Map();
  const listeners = new Map();
  const stateHandlers = new Set();
  let waiting = [];
  let socket = null;
  let open = false;
  let nextId = 1;
  let backoff = 200;
  let state = null;
  let started = false;

  function start() {
    if (started) return;
    started = true;
    connect();
  }

  function each(handlers, value) {
    for (const handler of Array.from(handlers)) {
      try { handler(value); } catch (error) { console.error(error); }
    }
  }

  function receive(text) {
    let frame;
    try { frame = JSON.parse(text); } catch (_) { return; }
    if (frame === null || typeof frame !== "object") return;
    if (frame.t === "reply") {
      const call = pending.get(frame.id);
      if (!call) return;
      pending.delete(frame.id);
      if (frame.ok) call.resolve(frame.value); else call.reject(String(frame.error));
    } else if (frame.t === "event") {
      const handlers = listeners.get(frame.event);
      if (handlers) each(handlers, { event: frame.event, payload: frame.payload });
    } else if (frame.t === "window") {
      state = frame.state;
      each(stateHandlers, state);
    }
  }

  function connect() {
    const ws = new WebSocket(url);
    socket = ws;
    ws.onopen = () => {
      open = true;
      backoff = 200;
      const frames = waiting;
      waiting = [];
      for (const [id, text] of frames) {
        const call = pending.get(id);
        if (call) { call.sent = true; ws.send(text); }
      }
    };
    ws.onmessage = (message) => { if (typeof message.data === "string") receive(message.data); };
    ws.onclose = () => {
      open = false;
      socket = null;
      for (const [id, call] of Array.from(pending)) {
        if (!call.sent) continue;
        pending.delete(id);
        call.reject("The connection to Brelvo was closed");
      }
      setTimeout(connect, backoff);
      backoff = Math.min(backoff * 2, 3000);
    };
  }

  function call(frame) {
    start();
    const id = nextId++;
    frame.id = id;
    const text = JSON.stringify(frame);
    return new Promise((resolve, reject) => {
      const entry = { resolve, reject, sent: false };
      pending.set(id, entry);
      if (open && socket) { entry.sent = true; socket.send(text); } else waiting.push([id, text]);
    });
  }

  const shell = Object.freeze({
    label,
    invoke: (cmd, args) => call({ t: "invoke", cmd: String(cmd), args: args === undefined ? {} : args }),
    shell: (op, args) => call({ t: "shell", op: String(op), args: args === undefined ? {} : args }),
    listen(event, handler) {
      start();
      let handlers = listeners.get(event);
      if (!handlers) { handlers = new Set(); listeners.set(event, handlers); }
      const own = (e) => handler(e);
      handlers.add(own);
      return () => { handlers.delete(own); };
    },
    windowState: () => state,
    onWindowState(handler) {
      start();
      const own = (s) => handler(s);
      stateHandlers.add(own);
      return () => { stateHandlers.delete(own); };
    },
  });
  Object.defineProperty(window, "__BRELVO_SHELL__", { value: shell, writable: false });
})();
)JS";
  return kScript;
}

}  // namespace brelvo::shell
