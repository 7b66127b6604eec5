// Screenshots of every view of one flow and of the two auxiliary windows, in
// English and Chinese, light and dark, at 1440 and 900 px wide, for review
// by eye (not a test, not run in CI):
//   node e2e/screenshots-views.mjs [--out DIR] [--only NAME-PART]
// The pictures go to test-results/views/ unless --out names another place,
// one file per view, language, theme and width.
import fs from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import crypto from "node:crypto";
import { acceptUpgrade } from "./lib/websocket.mjs";
import { resultsDir, startDesktop } from "./lib/harness.mjs";

const arg = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : null;
};
const outDir = path.resolve(arg("--out") ?? path.join(resultsDir, "views"));
const only = arg("--only");

// The upstream: one answer of each kind the inspector shows differently.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAHUlEQVR4nGP8z8DwnwEPYMQnOWrAqAGjBgwbAwDBpQEfXqGq4QAAAABJRU5ErkJggg==",
  "base64",
);
const answers = {
  "/api/items?page=1": {
    type: "application/json",
    body: JSON.stringify({
      items: [
        { id: 1, name: "First item", tags: ["a", "b"], price: 9.5 },
        { id: 2, name: "Second item", description: "A longer value ".repeat(12).trim(), ok: true },
      ],
      next: "/api/items?page=2",
      token: "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMiLCJleHAiOjE3MDAwMDAwMDB9.c2ln",
    }),
  },
  "/form": { type: "application/x-www-form-urlencoded", body: "name=Brelvo&lang=zh-CN&q=a%20b" },
  "/logo.png": { type: "image/png", body: PNG },
  "/packed": { type: "application/octet-stream", body: Buffer.from([0, 1, 2, 0xff, 0xfe, 0x41, 0x42]) },
};
const server = http.createServer((req, res) => {
  const answer = answers[req.url];
  if (req.url === "/events") {
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.end('data: {"delta":"Hel"}\n\ndata: {"delta":"lo"}\n\n: keep-alive\n\nevent: done\ndata: [DONE]\n\n');
  } else if (req.url === "/missing") {
    res.writeHead(404, { "content-type": "text/plain", "content-length": 10 });
    res.end("not here\n\n");
  } else if (answer) {
    const body = Buffer.from(answer.body);
    res.writeHead(200, { "content-type": answer.type, "content-length": body.length });
    res.end(body);
  } else {
    res.writeHead(204);
    res.end();
  }
});
server.on("upgrade", (req, socket) => {
  acceptUpgrade(req, socket);
  socket.on("data", (data) => {
    const length = data[1] & 0x7f;
    const mask = data.subarray(2, 6);
    const payload = Buffer.from(data.subarray(6, 6 + length).map((b, i) => b ^ mask[i % 4]));
    if ((data[0] & 0x0f) === 0x8) return socket.end(Buffer.from([0x88, 0]));
    socket.write(Buffer.concat([Buffer.from([0x81, payload.length]), payload]));
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

// A WebSocket client through the proxy: two JSON messages and their echoes, then a close.
function webSocketSession(proxyPort) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(proxyPort, "127.0.0.1");
    const frame = (opcode, text) => {
      const payload = Buffer.from(text);
      const mask = crypto.randomBytes(4);
      return Buffer.concat([
        Buffer.from([0x80 | opcode, 0x80 | payload.length]),
        mask,
        Buffer.from(payload.map((b, i) => b ^ mask[i % 4])),
      ]);
    };
    let echoes = 0;
    let upgraded = false;
    socket.on("error", reject);
    socket.on("data", (data) => {
      if (!upgraded) {
        upgraded = true;
        socket.write(frame(0x1, '{"type":"hello","room":1}'));
        return;
      }
      echoes += 1;
      if (echoes === 1) socket.write(frame(0x1, '{"type":"chat","text":"hi"}'));
      else if (echoes === 2) {
        socket.write(frame(0x8, ""));
        setTimeout(resolve, 300);
      }
    });
    socket.write(
      `GET ${base}/socket?room=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
  });
}

const session = await startDesktop();
try {
  const { main, settings, updater } = session;
  await main.waitForSelector("text=Listener active", { timeout: 15000 });
  for (const url of Object.keys(answers)) await session.curl(`${base}${url}`, ["-o", "/dev/null"]);
  await session.curl(`${base}/events`, ["-o", "/dev/null"]);
  await session.curl(`${base}/missing`, ["-o", "/dev/null"]);
  await webSocketSession(session.app.proxyPort);
  await session.invoke("open_aux_window", { label: "updater" });
  await fs.mkdir(outDir, { recursive: true });

  const panel = main.locator("aside.detail");
  const settle = () => main.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const open = async (hasText) => {
    await main.keyboard.press("Escape");
    await main.locator(".flow-row").filter({ hasText }).first().locator('[col-id="host"]').click();
    await panel.locator(".flow-meta").waitFor();
  };
  const mode = async (label) => {
    await panel.locator(".body-formats button").nth(label).click();
  };
  const tab = (nth) => panel.getByRole("tab").nth(nth).click();

  // Each view: a name and how to bring it up in the main window.
  const mainViews = [
    ["response-pretty", () => open("/api/items")],
    ["response-tree", async () => (await open("/api/items"), mode(3))],
    ["request-headers", async () => (await open("/api/items"), tab(0))],
    ["form", () => open("/form")],
    ["image", () => open("/logo.png")],
    ["bytes-hex", async () => (await open("/packed"), mode(1))],
    ["failure-404", () => open("/missing")],
    ["events", async () => (await open("/events"), tab(2))],
    ["websocket", () => open("/socket")],
    [
      "websocket-export",
      async () => {
        await open("/socket");
        await panel.locator(".ws-export-toggle").click();
      },
    ],
    [
      "quick-view",
      async () => {
        await open("/api/items");
        await main.evaluate(() => {
          const pre = document.querySelector("aside.detail .body pre");
          const text = pre.firstChild;
          const at = text.textContent.indexOf("eyJ");
          const range = document.createRange();
          range.setStart(text, at);
          range.setEnd(text, text.textContent.indexOf('"', at));
          document.getSelection().removeAllRanges();
          document.getSelection().addRange(range);
        });
        await main.locator(".quick-view").waitFor();
      },
    ],
  ];
  const sections = await settings.locator(".preferences-nav nav button").count();

  for (const language of ["en", "zh-CN"]) {
    for (const theme of ["light", "dark"]) {
      await settings.evaluate(
        ([lang, scheme]) => {
          const record = JSON.parse(localStorage.getItem("brelvo-preferences") ?? "{}") ?? {};
          localStorage.setItem("brelvo-preferences", JSON.stringify({ ...record, theme: scheme }));
          localStorage.setItem("brelvo-language", lang);
        },
        [language, theme],
      );
      // The page that writes hears no storage event of its own: it starts again.
      await settings.reload();
      for (const page of [main, settings, updater]) {
        await page.waitForFunction(
          ([lang, scheme]) =>
            document.documentElement.lang === lang && document.documentElement.getAttribute("data-theme") === scheme,
          [language, theme],
          { timeout: 15000 },
        );
      }
      for (const width of [1440, 900]) {
        const tag = `${language}-${theme}-${width}`;
        const shot = async (page, name) => {
          if (only && !`${name}-${tag}`.includes(only)) return;
          await page.bringToFront();
          await settle();
          await page.screenshot({ path: path.join(outDir, `${name}-${tag}.png`) });
        };
        await main.setViewportSize({ width, height: 900 });
        for (const [name, show] of mainViews) {
          if (only && !`${name}-${tag}`.includes(only)) continue;
          await main.bringToFront();
          await show();
          await shot(main, name);
        }
        await settings.setViewportSize({ width: Math.min(width, 780), height: 620 });
        for (let i = 0; i < sections; i++) {
          await settings.locator(".preferences-nav nav button").nth(i).click();
          await shot(settings, `settings-${i + 1}`);
        }
        await updater.setViewportSize({ width: Math.min(width, 560), height: 620 });
        await shot(updater, "updater");
      }
    }
  }
  console.log(`views written to ${outDir}`);
} finally {
  await session.close();
  server.close();
}
