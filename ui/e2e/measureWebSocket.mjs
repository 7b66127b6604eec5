// Speed figures of the Messages tab with 5,000 WebSocket messages (not a
// pass/fail test):
//   node e2e/measureWebSocket.mjs [--messages 5000] [--steps 3000] [--trace]
// A client sends half the messages through the proxy to an echo upstream
// and keeps the connection open. The inspector then shows the flow while
// the list is fetched again every 500 ms:
//  - open: from the click until the list shows its first cards, with long
//    tasks (cards are mounted a page at a time as the list scrolls);
//  - idle polls: main-thread script time and DOM changes of the list over
//    5 s of polls that bring no new message;
//  - scrolling the list to its end, one wheel step a frame (at most
//    --steps): the interval between frames, and the main thread's work in
//    each frame (from a trace);
//  - one new message, with the list mounted to its end: the DOM nodes
//    added and removed by the poll that brings it.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import http from "node:http";
import net from "node:net";
import { startDesktop } from "./lib/harness.mjs";
import { acceptUpgrade } from "./lib/websocket.mjs";
import { describeTask, percentile, quietAfter, topTasks, watchLongTasks } from "./lib/perf.mjs";

const at = process.argv.indexOf("--messages");
// The flow ends with `total` messages: two fewer when the inspector opens,
// and the last exchange while it is shown.
const total = at > 0 ? Number(process.argv[at + 1]) : 5000;
const stepsAt = process.argv.indexOf("--steps");
// At most this many wheel steps while scrolling the list.
const scrollSteps = stepsAt > 0 ? Number(process.argv[stepsAt + 1]) : 3000;
// --trace: the longest tasks while scrolling, with what filled them.
const trace = process.argv.includes("--trace");

// An echo upstream: every text frame comes back unmasked.
const server = http.createServer((req, res) => res.writeHead(404).end());
server.on("upgrade", (req, socket) => {
  acceptUpgrade(req, socket);
  let buffer = Buffer.alloc(0);
  socket.on("data", (data) => {
    buffer = Buffer.concat([buffer, data]);
    while (buffer.length >= 6 && buffer.length >= 6 + (buffer[1] & 0x7f)) {
      const length = buffer[1] & 0x7f;
      const mask = buffer.subarray(2, 6);
      const payload = Buffer.from(buffer.subarray(6, 6 + length).map((b, i) => b ^ mask[i % 4]));
      const opcode = buffer[0] & 0x0f;
      buffer = buffer.subarray(6 + length);
      if (opcode === 0x8) return socket.end(Buffer.from([0x88, 0]));
      socket.write(Buffer.concat([Buffer.from([0x80 | opcode, payload.length]), payload]));
    }
  });
  socket.on("error", () => {});
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/ws`;

function frame(text) {
  const payload = Buffer.from(text);
  const mask = crypto.randomBytes(4);
  return Buffer.concat([
    Buffer.from([0x81, 0x80 | payload.length]),
    mask,
    Buffer.from(payload.map((b, i) => b ^ mask[i % 4])),
  ]);
}

// A client through the proxy; resolves once `count` echoes came back.
function client(proxyPort) {
  const socket = net.connect(proxyPort, "127.0.0.1");
  const key = crypto.randomBytes(16).toString("base64");
  let received = 0;
  let buffer = Buffer.alloc(0);
  let open = false;
  let waiting = null;
  const opened = new Promise((resolve) => {
    socket.on("data", (data) => {
      buffer = Buffer.concat([buffer, data]);
      if (!open) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        buffer = buffer.subarray(end + 4);
        open = true;
        resolve();
      }
      while (buffer.length >= 2 && buffer.length >= 2 + (buffer[1] & 0x7f)) {
        buffer = buffer.subarray(2 + (buffer[1] & 0x7f));
        received += 1;
      }
      if (waiting && received >= waiting.count) waiting.resolve();
    });
  });
  socket.write(
    `GET ${url} HTTP/1.1\r\nHost: ${new URL(url).host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
  );
  return {
    opened,
    send: (texts) => socket.write(Buffer.concat(texts.map(frame))),
    echoed: (count) =>
      received >= count ? Promise.resolve() : new Promise((resolve) => (waiting = { count, resolve })),
    close: () => socket.end(Buffer.from([0x88, 0x80, 0, 0, 0, 0])),
  };
}

const session = await startDesktop({ withAuxWindows: false });
const ws = client(session.app.proxyPort);
try {
  const page = session.main;
  await page.waitForSelector("text=Listener active", { timeout: 15000 });
  await ws.opened;
  const half = total / 2 - 1;
  const message = (i) => JSON.stringify({ seq: i, kind: "tick", price: 100 + (i % 17) });
  for (let i = 0; i < half; i += 250)
    ws.send(Array.from({ length: Math.min(250, half - i) }, (_, k) => message(i + k)));
  await ws.echoed(half);
  // The messages are stored after they are relayed: wait until all are.
  const flows = await session.invoke("list_flow_summaries", { query: "" });
  const flowId = (flows.value.flows ?? flows.value).find((f) => f.path === "/ws").id;
  for (const deadline = Date.now() + 300000; ;) {
    const stored = await session.invoke("list_websocket_messages", { flowId });
    if (stored.ok && stored.value.length >= total - 2) break;
    if (Date.now() > deadline) throw new Error(`only ${stored.value?.length} messages stored`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  await watchLongTasks(page);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () =>
    Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

  const panel = page.locator("aside.detail");
  await page.evaluate(() => (window.__long = []));
  const started = Date.now();
  await page.locator(".flow-row", { hasText: "/ws" }).first().click();
  await page
    .waitForFunction(
      (n) => document.querySelector("aside.detail .tabs")?.textContent.includes(`Messages ${n}`),
      total - 2,
      { timeout: 120000, polling: 100 },
    )
    .catch(async (error) => {
      console.log("tabs:", await page.evaluate(() => document.querySelector("aside.detail .tabs")?.textContent));
      throw error;
    });
  await page.waitForFunction(() => (document.querySelector("aside.detail .message-list")?.children.length ?? 0) > 0, {
    timeout: 120000,
    polling: 100,
  });
  const openMs = Date.now() - started;
  await quietAfter(page);
  const openLong = await page.evaluate(() => window.__long);
  const cards = await panel.locator(".ws-message").count();

  // Polls without new messages: script time and DOM changes in the list.
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((list) => (window.__mutations += list.length)).observe(
      document.querySelector("aside.detail .websocket-messages"),
      { subtree: true, childList: true, characterData: true, attributes: true },
    );
  });
  const polls = () => session.sent.filter((f) => f.cmd === "list_websocket_messages").length;
  const before = await metrics();
  const pollsBefore = polls();
  await page.waitForTimeout(5000);
  const after = await metrics();
  const idlePolls = polls() - pollsBefore;
  const idleMutations = await page.evaluate(() => window.__mutations);
  const scriptPerPoll = ((after.ScriptDuration - before.ScriptDuration) * 1000) / idlePolls;
  const taskPerPoll = ((after.TaskDuration - before.TaskDuration) * 1000) / idlePolls;

  // Scrolling the list: one wheel step a frame until every card is mounted
  // (the list mounts a page of cards each time its end comes near) or the
  // steps run out. Per frame: the interval between animation frames, and
  // the main thread's work in it (the renderer's tasks between two frames'
  // animation callbacks, from a trace).
  const list = panel.locator(".message-list");
  await list.scrollIntoViewIfNeeded();
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, Math.min(box.y + 200, 800));
  await page.evaluate(() => {
    const frames = [];
    let last = performance.now();
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    window.__frames = frames;
    requestAnimationFrame(tick);
  });
  const events = [];
  const onData = ({ value }) => events.push(...value);
  cdp.on("Tracing.dataCollected", onData);
  await cdp.send("Tracing.start", {
    categories: trace
      ? "devtools.timeline,disabled-by-default-devtools.timeline,v8,blink,toplevel"
      : "devtools.timeline,toplevel",
    transferMode: "ReportEvents",
  });
  const scrollStarted = Date.now();
  let steps = 0;
  for (; steps < scrollSteps; steps++) {
    await page.mouse.wheel(0, 600);
    const done = await page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() => resolve(document.querySelector("aside.detail .ws-more") === null)),
        ),
    );
    if (done) break;
  }
  const scrollMs = Date.now() - scrollStarted;
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  await complete;
  cdp.off("Tracing.dataCollected", onData);
  const mountedAfter = await panel.locator(".ws-message").count();
  const frames = (
    await page.evaluate(() => {
      window.__stopFrames = true;
      return window.__frames.slice(1);
    })
  ).sort((a, b) => a - b);
  // The page's main thread: the renderer thread that ran our frame callbacks.
  const fired = events.filter((e) => e.name === "FireAnimationFrame" && e.ph === "X");
  const main = fired[0] ? { pid: fired[0].pid, tid: fired[0].tid } : null;
  const onMain = (e) => main && e.pid === main.pid && e.tid === main.tid;
  const frameStarts = fired
    .filter(onMain)
    .map((e) => e.ts)
    .sort((a, b) => a - b);
  const tasks = topTasks(events.filter(onMain));
  const work = [];
  for (let i = 0; i + 1 < frameStarts.length; i++) {
    // A task belongs to the frame in which it starts.
    const [from, to] = [frameStarts[i], frameStarts[i + 1]];
    work.push(tasks.filter((t) => t.ts >= from && t.ts < to).reduce((sum, t) => sum + t.dur / 1000, 0));
  }
  work.sort((a, b) => a - b);
  if (trace) {
    console.log("  the five longest tasks while scrolling:");
    const ours = events.filter((e) => onMain(e) && e.ph === "X");
    for (const task of [...tasks].sort((a, b) => b.dur - a.dur).slice(0, 5))
      console.log(`      ${describeTask(task, ours)}`);
  }

  // One more exchange, with the list mounted to its end: what the poll that
  // brings it changes.
  await page.evaluate(() => {
    window.__added = 0;
    window.__removed = 0;
    new MutationObserver((list) => {
      for (const record of list) {
        window.__added += record.addedNodes.length;
        window.__removed += record.removedNodes.length;
      }
    }).observe(document.querySelector("aside.detail .message-list"), { childList: true, subtree: true });
  });
  ws.send([message(half)]);
  await page.waitForFunction(
    (n) => document.querySelector("aside.detail .tabs")?.textContent.includes(`Messages ${n}`),
    total,
    { timeout: 30000, polling: 50 },
  );
  await page.waitForTimeout(600);
  const changed = await page.evaluate(() => [window.__added, window.__removed]);
  const cardsAtEnd = await panel.locator(".ws-message").count();

  console.log(`WebSocket flow with ${total - 2}, then ${total} messages:`);
  console.log(
    `  open: ${openMs} ms to the list, ${cards} cards; long tasks ${openLong.length}, longest ${Math.max(0, ...openLong).toFixed(0)} ms`,
  );
  console.log(
    `  idle: ${idlePolls} polls in 5 s, ${idleMutations} DOM changes; per poll ${scriptPerPoll.toFixed(1)} ms script, ${taskPerPoll.toFixed(1)} ms main-thread tasks`,
  );
  console.log(
    `  scrolling: ${steps} wheel steps of 600 px in ${scrollMs} ms, ${cards} cards mounted before, ${mountedAfter} after`,
  );
  console.log(
    `    frame intervals: ${frames.length} frames, median ${percentile(frames, 50).toFixed(1)} ms, p95 ${percentile(frames, 95).toFixed(1)} ms, ${frames.filter((f) => f > 20).length} over 20 ms`,
  );
  console.log(
    `    main-thread work per frame: ${work.length} frames, median ${percentile(work, 50).toFixed(1)} ms, p95 ${percentile(work, 95).toFixed(1)} ms, max ${(work.at(-1) ?? 0).toFixed(1)} ms`,
  );
  console.log(
    `  one new exchange (${cardsAtEnd} cards mounted): ${changed[0]} nodes added, ${changed[1]} removed in the list`,
  );
  assert.ok(cards > 0);
} finally {
  ws.close();
  await session.close();
  server.close();
}
