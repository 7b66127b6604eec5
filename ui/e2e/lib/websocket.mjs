// The upstream's side of a WebSocket upgrade, for the loopback servers of
// the browser tests and speed scripts.
import crypto from "node:crypto";

// Answers the upgrade request `req` on `socket` with 101 and the accept key.
export function acceptUpgrade(req, socket) {
  const accept = crypto
    .createHash("sha1")
    .update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
    .digest("base64");
  socket.write(
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
}
