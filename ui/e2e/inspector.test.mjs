// The flow inspector in the real application: bodies in their display
// modes, flag and note, notices, live server-sent events, WebSocket
// messages and the error boundary. Traffic goes through the proxy to a
// loopback upstream started here.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import zlib from "node:zlib";
import { after, before } from "node:test";
import { writeHar } from "./lib/har.mjs";
import { acceptUpgrade } from "./lib/websocket.mjs";
import {
  desktopTest,
  eventually,
  expectAttribute,
  expectCount,
  expectText,
  page$,
  ready,
  textOf,
} from "./lib/checks.mjs";
import { saveRule, tokenColor } from "./lib/app.mjs";

// A text answer of over 3 MiB (its record reaches the page in binary pieces,
// which end inside multi-byte characters) with a mark at its end.
const LARGE_BODY = Buffer.from(
  Array.from({ length: 60000 }, (_, i) => `line ${i} ünïcödé €𝄞 ${"x".repeat(20)}\n`).join("") + "END-ü€𝄞-MARK",
);

// Answers whose stored form is bytes or text that is not what its class
// suggests: each is shown, never as "No body content".
const BYTE_ANSWERS = {
  "/gzip": { type: "application/json", encoding: "gzip", bytes: zlib.gzipSync('{"packed":true}') },
  "/binary": { type: "application/octet-stream", bytes: Buffer.from([0x00, 0xff, 0x41, 0x80, 0x0a]) },
  "/latin1": { type: "text/plain; charset=iso-8859-1", bytes: Buffer.from("caf\xe9 cr\xe8me", "latin1") },
  "/drawing.svg": {
    type: "image/svg+xml",
    bytes: Buffer.from(
      '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>',
    ),
  },
  "/fake.png": { type: "image/png", bytes: Buffer.from([0x89, 0x50, 0x00, 0xff, 0xfe, 0x01]) },
  // Over 256 KiB on one line: shown a window of rows at a time.
  "/one-line": { type: "text/plain; charset=utf-8", bytes: Buffer.from("word ".repeat(60000)) },
  // A JSON answer with one value far wider than the inspector.
  "/long-value": { type: "application/json", bytes: Buffer.from(JSON.stringify({ token: "x".repeat(600) })) },
  // A JSON answer of many lines, taller than the window.
  "/tall": {
    type: "application/json",
    bytes: Buffer.from(JSON.stringify(Object.fromEntries(Array.from({ length: 150 }, (_, i) => [`k${i}`, i])))),
  },
};

// The upstream: a JSON answer, a large text answer, an event stream with a
// pause between its two events, and a WebSocket echo.
let upstream;
let releaseSecondEvent = () => {};
before(async () => {
  const server = http.createServer((req, res) => {
    if (req.url === "/a") {
      res.writeHead(200, { "content-type": "application/json", "content-length": 7 });
      res.end('{"a":1}');
    } else if (req.url === "/large") {
      res.writeHead(200, { "content-type": "text/plain; charset=utf-8", "content-length": LARGE_BODY.length });
      res.end(LARGE_BODY);
    } else if (BYTE_ANSWERS[req.url]) {
      const { type, bytes, encoding } = BYTE_ANSWERS[req.url];
      res.writeHead(200, {
        "content-type": type,
        "content-length": bytes.length,
        ...(encoding ? { "content-encoding": encoding } : {}),
      });
      res.end(bytes);
    } else if (req.url === "/events") {
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      res.write("data: first\n\n");
      // The second event follows 2 s after the test has seen the first.
      releaseSecondEvent = () => setTimeout(() => res.end("data: second\n\n"), 2000);
    } else {
      res.writeHead(404, { "content-length": 0 });
      res.end();
    }
  });
  server.on("upgrade", (req, socket) => {
    acceptUpgrade(req, socket);
    socket.on("data", (data) => {
      const opcode = data[0] & 0x0f;
      const length = data[1] & 0x7f;
      const mask = data.subarray(2, 6);
      const payload = Buffer.from(data.subarray(6, 6 + length).map((b, i) => b ^ mask[i % 4]));
      if (opcode === 0x8) {
        socket.end(Buffer.from([0x88, 0]));
        return;
      }
      socket.write(Buffer.concat([Buffer.from([0x80 | opcode, payload.length]), payload]));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  upstream = {
    port,
    url: (p) => `http://127.0.0.1:${port}${p}`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
});
after(() => upstream?.close());

const inspector = (page) => page.locator("aside.detail");

async function openRow(page, url) {
  const row = page$.rows(page).filter({ hasText: url });
  await expectCount(row, 1, 10000);
  await row.click();
  return row;
}

// Sends the JSON request through the proxy and opens its row.
async function openJsonAnswer(session) {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/a");
  assert.equal((await session.curl(url)).code, 0);
  const row = await openRow(page, url);
  return { page, url, row };
}

async function flowIdFor(session, url) {
  const list = await session.invoke("list_flow_summaries", { query: "" });
  assert.ok(list.ok, list.error);
  const flow = list.value.flows.find((f) => `${f.scheme}://${f.host}:${f.port}${f.path}` === url);
  assert.ok(flow, `no flow for ${url}`);
  return flow.id;
}

desktopTest("a JSON answer in every mode the inspector offers for it", async (session) => {
  const { page } = await openJsonAnswer(session);
  const panel = inspector(page);
  await expectAttribute(panel.getByRole("tab", { name: "Response" }), "aria-selected", "true");
  await expectText(panel.locator(".metrics"), "Status");
  await expectText(panel.locator(".metrics b").first(), "200");
  const pre = panel.locator(".body pre");
  await eventually(async () => assert.equal(await pre.textContent(), '{\n  "a": 1\n}'));
  const modes = panel.getByRole("group", { name: "Body format" }).locator("button");
  assert.deepEqual(await modes.allTextContents(), ["Pretty", "Raw", "HEX", "Tree"]);
  await modes.filter({ hasText: "HEX" }).click();
  await eventually(async () =>
    assert.ok((await pre.textContent()).startsWith("00000000  7b 22 61 22 3a 31 7d"), await pre.textContent()),
  );
  await modes.filter({ hasText: "Tree" }).click();
  const tree = panel.getByRole("tree", { name: "JSON Tree" });
  await expectText(tree.locator(".json-key"), "a:");
  await expectText(tree.locator(".json-value"), "1");
  await panel.getByRole("button", { name: "Copy body" }).click();
  await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '{"a":1}'));

  // Search marks split the text; the phrase translator never reaches them.
  await modes.filter({ hasText: "Raw" }).click();
  await panel.getByLabel("Search body").fill("a");
  await expectText(panel.locator(".search-count"), "1 / 1");
  assert.equal(await panel.locator("mark.search-hit.active").textContent(), "a");
  assert.equal(await pre.getAttribute("data-localized"), "true");
});

desktopTest("a text answer of megabytes is shown whole", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/large");
  assert.equal((await session.curl(url, ["-o", "/dev/null"])).code, 0);
  await openRow(page, url);
  const panel = inspector(page);
  const pre = panel.locator(".body pre");
  // Generous limits: the record is megabytes, and the machine may be busy.
  await eventually(async () => assert.equal(await pre.getAttribute("data-rows"), "60001"), 30000);
  await expectText(pre.locator(".vrow").first(), "line 0 ünïcödé €𝄞 xxxx");
  await panel.getByLabel("Search body").fill("END-ü€𝄞-MARK");
  await expectText(panel.locator(".search-count"), "1 / 1", 30000);
  await expectText(panel.locator("mark.search-hit.active"), "END-ü€𝄞-MARK", 30000);
});

desktopTest("flag and note are saved on the record and shown on the row", async (session) => {
  const { page, url, row } = await openJsonAnswer(session);
  const id = await flowIdFor(session, url);
  const panel = inspector(page);
  const red = panel.getByRole("button", { name: "Red flag" });
  await red.click();
  await eventually(async () => assert.match((await row.getAttribute("class")) ?? "", /\bflag-red\b/));
  assert.equal((await session.invoke("get_flow", { id })).value.flag, "red");
  assert.equal(await panel.getByRole("button", { name: "Clear flag" }).isDisabled(), false);

  const note = panel.getByPlaceholder("Add a note for this session; save an empty note to clear it");
  await note.fill("  check this  ");
  await note.press("Control+Enter");
  await eventually(async () => assert.equal((await session.invoke("get_flow", { id })).value.comment, "check this"));
  await expectCount(row.locator(".note-badge"), 1);
  await page$.search(page).fill("is:noted");
  await page$.search(page).press("Enter");
  await expectCount(page$.rows(page), 1);

  await expectAttribute(red, "aria-pressed", "true");
  await red.click();
  await eventually(async () => {
    const record = (await session.invoke("get_flow", { id })).value;
    assert.equal("flag" in record, false, JSON.stringify(record));
  });
  await expectAttribute(red, "aria-pressed", "false");
  assert.equal(await panel.getByRole("button", { name: "Clear flag" }).isDisabled(), true);
});

desktopTest("notices of a passthrough flow and an image without stored bytes", async (session) => {
  const page = session.main;
  await ready(page);
  assert.ok((await session.invoke("set_passthrough", { enabled: true, domains: ["127.0.0.1"] })).ok);
  const tunnelled = await session.curl(upstream.url("/a"), ["-p"]);
  assert.equal(tunnelled.code, 0, tunnelled.stderr);
  const tunnelRow = page$.rows(page).filter({ hasText: "CONNECT" }).first();
  await expectCount(tunnelRow, 1, 10000);
  await tunnelRow.click();
  const notice = inspector(page).locator(".passthrough-notice");
  await expectText(notice, "CONNECT 直通，代理不解析流量");
  assert.match(await textOf(notice), /127\.0\.0\.1/);
  // It reads as one sentence that wraps like text, not as a row of pieces.
  assert.equal(await notice.evaluate((el) => getComputedStyle(el).display), "block");

  const file = path.join(session.dirs.root, "image.har");
  await writeHar(file, 1, (entry) => {
    entry.request.url = "http://images.test/logo.png";
    entry.response.headers = [{ name: "Content-Type", value: "image/png" }];
    Object.assign(entry.response.content, { mimeType: "image/png", text: "", size: 0 });
  });
  assert.ok((await session.invoke("import_har", { path: file })).ok);
  await fs.rm(file);
  await openRow(page, "images.test");
  const body = inspector(page).locator(".body");
  await expectText(
    body.locator(".body-note"),
    "识别为图片正文（image/png），但本次捕获未保存二进制数据（Base64 为空），无法预览。",
  );
  await expectCount(body.getByRole("group", { name: "Body format" }), 0);
});

desktopTest("live server-sent events, then the parsed body after completion", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/events");
  const pending = session.curl(url, ["-N"]);
  const row = page$.rows(page).filter({ hasText: url });
  await expectCount(row, 1, 10000);
  await expectText(page$.cell(row, "time"), "Pending");
  await row.click();
  const tab = inspector(page).getByRole("tab", { name: /Events/ });
  await expectText(tab, "Events 1");
  await expectAttribute(tab, "title", "Live stream — events appear as the upstream sends them");
  await tab.click();
  await expectText(inspector(page).locator(".sse-event .sse-data"), "first");
  releaseSecondEvent();
  await expectText(tab, "Events 2", 10000);
  assert.equal((await pending).code, 0);
  await expectAttribute(tab, "title", "Parsed from the captured body after completion", 10000);
  await expectText(tab, "Events 2");
});

// A WebSocket client speaking through the proxy: upgrade, then each text
// frame in turn and its echo; the connection stays open until `close`.
function webSocketExchange(proxyPort, url, text, ...more) {
  const texts = [text, ...more];
  const echoes = [];
  return new Promise((resolve, reject) => {
    const socket = net.connect(proxyPort, "127.0.0.1");
    const key = crypto.randomBytes(16).toString("base64");
    let stage = "handshake";
    let buffer = Buffer.alloc(0);
    socket.on("error", reject);
    socket.write(
      `GET ${url} HTTP/1.1\r\nHost: ${new URL(url).host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
    );
    const frame = (opcode, payload) => {
      const mask = crypto.randomBytes(4);
      const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
      return Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | payload.length]), mask, masked]);
    };
    socket.on("data", (data) => {
      buffer = Buffer.concat([buffer, data]);
      if (stage === "handshake") {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        if (!buffer.subarray(0, end).toString().startsWith("HTTP/1.1 101")) reject(new Error(buffer.toString()));
        buffer = buffer.subarray(end + 4);
        stage = "echo";
        socket.write(frame(0x1, Buffer.from(texts[0])));
      }
      while (stage === "echo" && buffer.length >= 2 && buffer.length >= 2 + (buffer[1] & 0x7f)) {
        echoes.push(buffer.subarray(2, 2 + (buffer[1] & 0x7f)).toString());
        buffer = buffer.subarray(2 + (buffer[1] & 0x7f));
        if (echoes.length < texts.length) {
          socket.write(frame(0x1, Buffer.from(texts[echoes.length])));
          continue;
        }
        stage = "open";
        // The client's close waits for the server's before ending its side:
        // the relay ends with the first side that ends, and a client that
        // sent its end along with its close would race the server's close.
        const close = () => {
          socket.once("end", () => socket.end());
          socket.write(frame(0x8, Buffer.alloc(0)));
        };
        resolve({ echoed: echoes[0], echoes, close });
      }
    });
  });
}

desktopTest("WebSocket messages: both directions, a filter and the export", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/ws");
  const client = await webSocketExchange(session.app.proxyPort, url, "hello");
  assert.equal(client.echoed, "hello");
  const row = page$.rows(page).filter({ hasText: "/ws" });
  await expectCount(row, 1, 10000);
  await expectText(page$.cell(row, "protocol"), "WS");
  await row.click();
  const panel = inspector(page);
  const tab = panel.getByRole("tab", { name: /Messages/ });
  await expectAttribute(tab, "aria-selected", "true");
  await expectText(tab, "Messages 2", 10000);
  const cards = panel.locator(".ws-message");
  await expectCount(cards, 2);
  await expectText(cards.first().locator("header b"), "↑ Sent");
  await expectText(cards.nth(1).locator("header b"), "↓ Received");
  await panel.getByRole("button", { name: "Received", exact: true }).click();
  await expectCount(cards, 1);
  await expectText(cards.first().locator(".ws-payload pre"), "hello");

  await panel.getByRole("button", { name: "Export messages" }).click();
  const out = path.join(session.dirs.root, "messages.json");
  await panel.getByLabel("WebSocket messages export path").fill(out);
  await panel.getByRole("button", { name: "Export", exact: true }).click();
  await expectText(panel.locator(".ws-export-status"), `Exported 2 messages to ${out}`);
  const written = JSON.parse(await fs.readFile(out, "utf8"));
  assert.equal(written.messages.length, 2, JSON.stringify(written).slice(0, 400));
  assert.ok(written.flow, "the export names the flow");
  client.close();
});

desktopTest("a long WebSocket list shows every message while scrolling down and back", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/ws-long");
  // 320 messages: more pages of cards than the list keeps mounted.
  const texts = Array.from({ length: 160 }, (_, i) => `m${i}`);
  const client = await webSocketExchange(session.app.proxyPort, url, ...texts);
  assert.deepEqual(client.echoes, texts);
  const row = page$.rows(page).filter({ hasText: "/ws-long" });
  await expectCount(row, 1, 10000);
  await row.click();
  const panel = inspector(page);
  await expectText(panel.getByRole("tab", { name: /Messages/ }), "Messages 320", 10000);
  const cards = panel.locator(".ws-message");
  await expectCount(cards, 100);
  // Each mounted card as "direction text", after the view has moved by `by`.
  const scrollAndRead = (by) =>
    page.evaluate(async (by) => {
      const view = document.querySelector("aside.detail");
      view.scrollTop = by === "top" ? 0 : view.scrollTop + by;
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return [...document.querySelectorAll("aside.detail .ws-message")].map(
        (card) => `${card.querySelector("header b").textContent} ${card.querySelector(".ws-payload pre").textContent}`,
      );
    }, by);
  const seen = new Set();
  let shown = [];
  for (let step = 0; step < 2000 && !shown.includes("↓ Received m159"); step++) {
    shown = await scrollAndRead(1500);
    shown.forEach((card) => seen.add(card));
  }
  const expected = texts.flatMap((t) => [`↑ Sent ${t}`, `↓ Received ${t}`]);
  assert.deepEqual(
    expected.filter((card) => !seen.has(card)),
    [],
    "every message was shown on the way down",
  );
  assert.ok(shown.length <= 300 && !shown.includes("↑ Sent m0"), `${shown.length} cards mounted, from ${shown[0]}`);
  // Straight back to the top, as a dragged scroll bar goes, past every page
  // between: the first page comes back where it was.
  await scrollAndRead("top");
  await eventually(async () => {
    shown = await scrollAndRead(0);
    assert.equal(shown[0], "↑ Sent m0");
  }, 20000);
  client.close();
});

desktopTest("a rendering error stays in the inspector and Try again recovers", async (session) => {
  const page = session.main;
  // Flow records from get_flow arrive broken (a header that is no pair) while
  // `broken` is set; the reply carries no tag so the page asks afresh.
  let broken = false;
  await page.routeWebSocket(/./, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => server.send(message));
    server.onMessage((message) => {
      const frame = JSON.parse(message);
      if (broken && frame.t === "reply" && frame.value && Array.isArray(frame.value.responseHeaders)) {
        frame.value.responseHeaders = [null];
        delete frame.tag;
      }
      ws.send(JSON.stringify(frame));
    });
  });
  await page.reload();
  await ready(page);
  const url = upstream.url("/a");
  assert.equal((await session.curl(url)).code, 0);
  assert.equal((await session.curl(upstream.url("/missing"))).code, 0);
  broken = true;
  await openRow(page, url);
  const boundary = page.locator("aside.detail-empty");
  await expectText(boundary.locator("b"), "Inspector error", 10000);
  // The rest of the window keeps working: another row can be selected.
  broken = false;
  const other = await openRow(page, upstream.url("/missing"));
  await eventually(async () => assert.match((await other.getAttribute("class")) ?? "", /\bselected\b/));
  await expectText(boundary.locator("b"), "Inspector error");
  await boundary.getByRole("button", { name: "Try again" }).click();
  await expectText(inspector(page).locator(".metrics b").first(), "404", 10000);
  // The crash was reported to the console; nothing else went wrong.
  session.problems.splice(
    0,
    session.problems.length,
    ...session.problems.filter((p) => !/Inspector crashed|TypeError|error boundary|React/i.test(p)),
  );
});

desktopTest("the quick view decodes text selected in the inspector", async (session) => {
  const { page } = await openJsonAnswer(session);
  const panel = inspector(page);
  await panel.getByRole("group", { name: "Body format" }).getByRole("button", { name: "Raw" }).click();
  await expectText(panel.locator(".body pre"), '{"a":1}');
  await page.evaluate(() => {
    const pre = document.querySelector("aside.detail .body pre");
    const range = document.createRange();
    range.selectNodeContents(pre);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
  });
  const card = page.getByRole("dialog", { name: "Quick View decoder" });
  await expectText(card.getByRole("tab", { selected: true }), "JSON");
  await eventually(async () => assert.equal(await card.locator("#qv-panel pre").textContent(), '{\n  "a": 1\n}'));
  await page.keyboard.press("Escape");
  await expectCount(card, 0);
});

const flagClasses = async (row) =>
  ((await row.getAttribute("class", { timeout: 1000 })) ?? "").match(/\bflag-\w+/g) ?? [];

desktopTest("flag and note: one section for the flow shown, saved on that flow, the row in step", async (session) => {
  const page = session.main;
  await ready(page);
  await saveRule(session, {
    id: "mock-1",
    name: "teapot",
    kind: "mock",
    pattern: "*/mocked*",
    target: '{"status":418,"headers":[],"body":"teapot","delayMs":0,"disconnect":false}',
  });
  const mockedUrl = upstream.url("/mocked");
  assert.equal((await session.curl(mockedUrl)).status, 418);
  const plainUrl = upstream.url("/a");
  assert.equal((await session.curl(plainUrl)).code, 0);
  const mockedId = await flowIdFor(session, mockedUrl);
  const plainId = await flowIdFor(session, plainUrl);
  const panel = inspector(page);

  // Back and forth between a flow with a rule hit and one without.
  for (let round = 0; round < 3; round++) {
    await openRow(page, mockedUrl);
    await expectText(panel.locator(".rule-hits summary"), "Rule hits 1");
    await expectCount(panel.locator(".flow-meta"), 1);
    await openRow(page, plainUrl);
    await expectCount(panel.locator(".rule-hits"), 0);
    await expectCount(panel.locator(".flow-meta"), 1);
  }
  const row = page$.rows(page).filter({ hasText: plainUrl });
  await panel.getByRole("button", { name: "Red flag" }).click();
  await eventually(async () => assert.deepEqual(await flagClasses(row), ["flag-red"]));
  await panel.getByRole("button", { name: "Blue flag" }).click();
  await eventually(async () => assert.deepEqual(await flagClasses(row), ["flag-blue"]));
  assert.equal((await session.invoke("get_flow", { id: plainId })).value.flag, "blue");
  assert.equal("flag" in (await session.invoke("get_flow", { id: mockedId })).value, false);
  await panel.getByRole("button", { name: "Clear flag" }).click();
  await eventually(async () => assert.deepEqual(await flagClasses(row), []));
  assert.equal("flag" in (await session.invoke("get_flow", { id: plainId })).value, false);
});

desktopTest("tab and body mode start afresh for each flow, tab and class", async (session) => {
  const page = session.main;
  await ready(page);
  const jsonUrl = upstream.url("/a");
  const textUrl = upstream.url("/latin1");
  assert.equal((await session.curl(jsonUrl)).code, 0);
  assert.equal((await session.curl(textUrl)).code, 0);
  const panel = inspector(page);
  const modes = panel.getByRole("group", { name: "Body format" });
  const activeMode = () => textOf(modes.locator("button.active"));
  await openRow(page, jsonUrl);
  await eventually(async () => assert.equal(await activeMode(), "Pretty"));
  await modes.getByRole("button", { name: "HEX" }).click();
  await eventually(async () => assert.equal(await activeMode(), "HEX"));
  // Another tab and back: the default of the class again, not the last choice.
  await panel.getByRole("tab", { name: "Request" }).click();
  await eventually(async () => assert.equal(await activeMode(), "Raw"));
  await panel.getByRole("tab", { name: "Response" }).click();
  await eventually(async () => assert.equal(await activeMode(), "Pretty"));
  // Another flow and back: its first tab, whatever tab was open before.
  await panel.getByRole("tab", { name: "Request" }).click();
  await openRow(page, textUrl);
  await expectAttribute(panel.getByRole("tab", { name: "Response" }), "aria-selected", "true");
  await openRow(page, jsonUrl);
  await expectAttribute(panel.getByRole("tab", { name: "Response" }), "aria-selected", "true");
  await eventually(async () => assert.equal(await activeMode(), "Pretty"));
});

// Each answer kept as bytes (or as text of an image class): its modes, what
// Raw shows, and the first bytes of its dump.
const storedBodies = [
  { path: "/gzip", raw: /^00000000 {2}1f 8b 08/, hex: "00000000  1f 8b 08" },
  { path: "/binary", raw: /^00000000 {2}00 ff 41 80 0a/, hex: "00000000  00 ff 41 80 0a" },
  { path: "/latin1", raw: /^café crème$/, hex: "00000000  63 61 66 e9 20" },
  { path: "/drawing.svg", raw: /^<svg xmlns=/, hex: "00000000  3c 73 76 67 20" },
  { path: "/fake.png", raw: /^00000000 {2}89 50 00 ff fe 01/, hex: "00000000  89 50 00 ff fe 01" },
];

desktopTest("a stored body is shown and copied, never as absent", async (session) => {
  const page = session.main;
  await ready(page);
  for (const { path: p } of storedBodies)
    assert.equal((await session.curl(upstream.url(p), ["-o", "/dev/null"])).code, 0);
  const panel = inspector(page);
  const body = panel.locator(".body");
  const modes = body.getByRole("group", { name: "Body format" }).locator("button");
  for (const { path: p, raw, hex } of storedBodies) {
    await openRow(page, upstream.url(p));
    await eventually(async () => assert.deepEqual(await modes.allTextContents(), ["Raw", "HEX"]), 10000);
    const pre = body.locator("pre").first();
    await eventually(async () => assert.match(await pre.textContent(), raw, p), 10000);
    assert.equal(await body.getByText("No body content").count(), 0, p);
    // Captured markup stays text: nothing of it is drawn into the page.
    assert.equal(await body.locator("pre svg, pre rect, img.body-image").count(), 0, p);
    await body.getByRole("button", { name: "Copy body" }).click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, raw, p);
    await modes.filter({ hasText: "HEX" }).click();
    await eventually(async () =>
      assert.ok((await pre.textContent()).startsWith(hex), `${p}: ${await pre.textContent()}`),
    );
  }
  await openRow(page, upstream.url("/fake.png"));
  await expectText(body.locator(".body-note"), "These bytes are not an image this window can draw.");
});

desktopTest("the quick view stays 8px inside the window and leaves the inspector where it was", async (session) => {
  const page = session.main;
  await page.setViewportSize({ width: 1440, height: 900 });
  await ready(page);
  const url = upstream.url("/tall");
  assert.equal((await session.curl(url)).code, 0);
  await openRow(page, url);
  const panel = inspector(page);
  await eventually(async () => assert.match(await panel.locator(".body pre").textContent(), /"k149": 149/));
  const card = page.getByRole("dialog", { name: "Quick View decoder" });
  const cardBox = () =>
    card.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, focused: document.activeElement === el };
    });
  const viewport = await page.evaluate(() => ({
    width: document.documentElement.clientWidth,
    height: document.documentElement.clientHeight,
  }));

  // The whole pretty body: a selection far taller than the window.
  const scrollBefore = await panel.evaluate((el) => el.scrollTop);
  const anchor = await page.evaluate(() => {
    const pre = document.querySelector("aside.detail .body pre");
    const range = document.createRange();
    range.selectNodeContents(pre);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return range.getBoundingClientRect().bottom;
  });
  assert.ok(anchor > viewport.height, `the selection ends at ${anchor}, inside the window`);
  await expectText(card.getByRole("tab", { selected: true }), "JSON");
  await eventually(async () => {
    const box = await cardBox();
    assert.ok(box.top >= 8 && box.bottom <= viewport.height - 8, JSON.stringify(box));
    assert.ok(box.focused, "the card has the focus");
  });
  assert.equal(await panel.evaluate((el) => el.scrollTop), scrollBefore);
  await page.keyboard.press("Escape");
  await expectCount(card, 0);

  // In a window 900px wide the body starts where a card of its natural
  // width would cross the right edge: the card moves left and keeps its 8px.
  await page.setViewportSize({ width: 900, height: 900 });
  const narrow = await page.evaluate(() => document.documentElement.clientWidth);
  const left = await page.evaluate(() => {
    const text = document.querySelector("aside.detail .body pre").firstChild;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, 12);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return range.getBoundingClientRect().left;
  });
  await expectCount(card, 1);
  await eventually(async () => {
    const box = await cardBox();
    assert.ok(box.left < left, `the card was not moved left of ${left}: ${JSON.stringify(box)}`);
    assert.ok(box.right <= narrow - 8 + 0.5, `card right ${box.right} of ${narrow}`);
    assert.ok(box.right - box.left >= 300, `card squeezed to ${box.right - box.left}px`);
  });
});

desktopTest("a flow deleted elsewhere leaves the inspector for its empty state", async (session) => {
  const { page, url } = await openJsonAnswer(session);
  const id = await flowIdFor(session, url);
  await expectCount(inspector(page).locator(".flow-meta"), 1);
  assert.ok((await session.invoke("delete_flow", { id })).ok);
  await expectText(page.locator("aside.detail-empty .inspector-empty"), "Select a request", 10000);
  await expectCount(page.locator(".flow-meta"), 0);
  await expectCount(page$.selectedRows(page), 0);
});

desktopTest("the wrap preference wraps a windowed text of over 256 KiB too", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/one-line");
  assert.equal((await session.curl(url, ["-o", "/dev/null"])).code, 0);
  await openRow(page, url);
  const pre = inspector(page).locator(".body pre.virtual-rows");
  const overflow = () => pre.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
  await expectAttribute(page$.root(page), "data-brelvo-wrap", "true");
  await eventually(async () => {
    const { scroll, client } = await overflow();
    assert.ok(scroll <= client + 1, `wrapped text overflows: ${scroll} > ${client}`);
    assert.ok(Number(await pre.getAttribute("data-rows")) > 300, await pre.getAttribute("data-rows"));
  }, 10000);
  await session.settings.evaluate(() => {
    const record = JSON.parse(localStorage.getItem("brelvo-preferences") ?? "{}") ?? {};
    localStorage.setItem("brelvo-preferences", JSON.stringify({ ...record, wrapBody: false }));
  });
  await expectAttribute(page$.root(page), "data-brelvo-wrap", "false");
  await eventually(async () => {
    const { scroll, client } = await overflow();
    assert.ok(scroll > client * 2, `unwrapped text fits: ${scroll} <= ${client}`);
  }, 10000);
});

desktopTest("WebSocket kinds stay data in Chinese; the view's own words are translated", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/ws-zh");
  const client = await webSocketExchange(session.app.proxyPort, url, "hello");
  client.close();
  const row = page$.rows(page).filter({ hasText: "/ws-zh" });
  await expectCount(row, 1, 10000);
  await row.click();
  const panel = inspector(page);
  await expectCount(panel.locator(".ws-message"), 4, 10000);
  await session.settings.evaluate(() => localStorage.setItem("brelvo-language", "zh-CN"));
  await expectAttribute(page$.root(page), "lang", "zh-CN", 15000);
  const kinds = panel.locator(".ws-message header span:first-of-type");
  await eventually(async () => assert.deepEqual(await kinds.allTextContents(), ["Text", "Text", "Close", "Close"]));
  await expectText(panel.locator(".ws-filters"), ["全部", "发送", "接收"]);
});

const computed = (locator, names) =>
  locator.evaluate((el, props) => {
    const style = getComputedStyle(el);
    return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
  }, names);

for (const theme of ["light", "dark"]) {
  desktopTest(`the inspector's controls have their surfaces (${theme})`, async (session) => {
    const page = session.main;
    await ready(page);
    await session.settings.evaluate((scheme) => {
      const record = JSON.parse(localStorage.getItem("brelvo-preferences") ?? "{}") ?? {};
      localStorage.setItem("brelvo-preferences", JSON.stringify({ ...record, theme: scheme }));
    }, theme);
    await expectAttribute(page$.root(page), "data-theme", theme, 10000);
    await page.setViewportSize({ width: 900, height: 900 });

    // WebSocket export: a pill toggle and the primary Export button.
    const client = await webSocketExchange(session.app.proxyPort, upstream.url("/ws-look"), '{"a":1}');
    const row = page$.rows(page).filter({ hasText: "/ws-look" });
    await expectCount(row, 1, 10000);
    await page$.cell(row, "host").click();
    const panel = inspector(page);
    await expectCount(panel.locator(".ws-message"), 2, 10000);
    await panel.locator(".ws-export-toggle").click();
    const exportButton = panel.getByRole("button", { name: "Export", exact: true });
    const primary = await computed(exportButton, ["background-color", "color", "border-top-left-radius", "height"]);
    assert.equal(primary["background-color"], await tokenColor(page, "--color-primary"));
    assert.equal(primary.height, "30px");
    assert.notEqual(primary["border-top-left-radius"], "0px");
    const toggle = await computed(panel.locator(".ws-export-toggle"), ["border-top-left-radius", "height"]);
    assert.equal(toggle.height, "26px");
    assert.notEqual(toggle["border-top-left-radius"], "0px");
    // Copy buttons are quiet glyph buttons, not grey slabs.
    const copy = await computed(panel.locator(".ws-copy").first(), ["background-color", "width", "border-top-width"]);
    assert.deepEqual(copy, { "background-color": "rgba(0, 0, 0, 0)", width: "24px", "border-top-width": "0px" });
    client.close();

    // The note field shows its whole placeholder at this width.
    const note = panel.getByPlaceholder("Add a note for this session; save an empty note to clear it");
    await eventually(async () => {
      const fits = await note.evaluate((el) => el.scrollHeight <= el.clientHeight + 1);
      assert.ok(fits, "the placeholder is cut");
    });

    // The JSON tree: no list markers, and a long value stays in its box.
    const url = upstream.url("/tall");
    assert.equal((await session.curl(url)).code, 0);
    await page$.cell(page$.rows(page).filter({ hasText: url }), "host").click();
    await panel.getByRole("group", { name: "Body format" }).getByRole("button", { name: "Tree" }).click();
    const tree = panel.getByRole("tree", { name: "JSON Tree" });
    await expectText(tree, "k149");
    assert.equal((await computed(tree, ["list-style-type"]))["list-style-type"], "none");
    const treeBox = await computed(tree, ["border-top-left-radius", "background-color"]);
    assert.equal(treeBox["border-top-left-radius"], "7px");
    assert.equal(treeBox["background-color"], await tokenColor(page, "--color-paper-2"));
  });
}

desktopTest("a long JSON value wraps inside the tree's box", async (session) => {
  const page = session.main;
  await ready(page);
  const url = upstream.url("/long-value");
  assert.equal((await session.curl(url)).code, 0);
  await page$.cell(page$.rows(page).filter({ hasText: url }), "host").click();
  const panel = inspector(page);
  await panel.getByRole("group", { name: "Body format" }).getByRole("button", { name: "Tree" }).click();
  const tree = panel.getByRole("tree", { name: "JSON Tree" });
  await expectText(tree, "token:");
  const { scroll, client } = await tree.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
  assert.ok(scroll <= client + 1, `the tree overflows: ${scroll} > ${client}`);
});
